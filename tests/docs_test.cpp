// The documentation as a user meets it: the manual page renders cleanly, the
// README's transcript is what the demo prints, the README's scripted example
// runs and prints what the README says, the batch tool converts a table
// with a broken recording in it, and the install puts everything in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string kSource = SCANLIST_SOURCE_DIR;

std::string dirOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string buildDir() { return dirOf(SCANLIST_BINARY); }

// Single-quotes a word for the shell.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

struct Shell {
  int status = -1;
  std::string out, err;
};

// Runs a command line with bash in a directory; captures both streams.
Shell sh(const std::string& dir, const std::string& command) {
  std::string outPath = dir + "/.sh-stdout", errPath = dir + "/.sh-stderr";
  std::string line = "cd " + quote(dir) + " && bash -c " + quote(command) + " </dev/null >" +
                     quote(outPath) + " 2>" + quote(errPath);
  int raw = std::system(line.c_str());
  Shell r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

bool haveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Drops every CR, and the blanks at the ends of lines, so that a transcript
// compares the same from a terminal, a pipe or a Markdown file.
std::string normalized(const std::string& text) {
  std::string out;
  for (std::string line : lines(text)) {
    std::string clean;
    for (char c : line)
      if (c != '\r') clean += c;
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    out += clean + "\n";
  }
  return out;
}

// Terminal output of groff as plain words: overstruck characters (bold and
// underline) reduced to the character, runs of blanks and line ends to one blank.
std::string plainText(const std::string& rendered) {
  std::string out;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (i + 1 < rendered.size() && rendered[i + 1] == '\b') {
      ++i;  // "x BS y" shows y
      continue;
    }
    char c = rendered[i];
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The fenced block of README.md between "<!-- NAME: begin -->" and
// "<!-- NAME: end -->", without its fences.
std::string readmeBlock(const std::string& name) {
  std::string readme = readFile(kSource + "/README.md");
  std::string begin = "<!-- " + name + ": begin -->", end = "<!-- " + name + ": end -->";
  std::size_t b = readme.find(begin), e = readme.find(end);
  if (b == std::string::npos || e == std::string::npos || e < b) {
    ADD_FAILURE() << "README.md has no block marked '" << name << "'";
    return "";
  }
  std::vector<std::string> body = lines(readme.substr(b + begin.size(), e - b - begin.size()));
  std::string out;
  bool inside = false;
  for (const std::string& line : body) {
    if (line.rfind("```", 0) == 0) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (inside) out += line + "\n";
  }
  EXPECT_FALSE(out.empty()) << "the block '" << name << "' of README.md is empty";
  return out;
}

class Docs : public ::testing::Test {
 protected:
  void SetUp() override { dir = makeTempDir(); }
  void TearDown() override { removeTree(dir); }
  // PATH with the freshly built scanlist and scangen first.
  std::string withTools(const std::string& command) const {
    return "PATH=" + quote(buildDir()) + ":" + quote(dirOf(SCANGEN_BINARY)) + ":\"$PATH\"; " + command;
  }
  std::string dir;
};

TEST_F(Docs, ManualPageRendersWithoutWarningsInTheUsualSections) {
  std::string page = readFile(kSource + "/doc/scanlist.1");
  ASSERT_FALSE(page.empty()) << "doc/scanlist.1 is missing";
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "DIALOGUE", "FILES",
                              "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos)
        << "no section " << section;
  }
  if (!haveCommand("groff")) GTEST_SKIP() << "groff is not installed";
  Shell r = sh(dir, "groff -ww -man -Tutf8 " + quote(kSource + "/doc/scanlist.1"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << "groff warned";
  // What a reader must find: the sixth value, every exit status, the generator.
  std::string text = plainText(r.out);
  for (const char* words : {"lheader", "six are read", "scanlist.out", "128+N", "scangen",
                            "scanlist other.bin", "scaninfo", "in use by another run"})
    EXPECT_NE(text.find(words), std::string::npos) << "the page does not mention " << words;
}

// The companions' pages: the usual sections, no groff warning, and what a
// reader looks for.
TEST_F(Docs, CompanionPagesRenderWithoutWarnings) {
  struct Page {
    const char* file;
    std::vector<const char*> words;
  };
  const Page pages[] = {
      {"doc/scaninfo.1", {"--json", "whole_blocks", "has_header", "lastscan", "N+1", "status 8", "--version",
                          "--start", "--table", "--start-from", "compressed_size", "foreign", "zstd"}},
      {"doc/scangen.1", {"--glitch-rate", "--no-header", "--cut", "--version", "scaninfo", "--truth"}},
      {"doc/scanexport.1", {"--start", "--from-time", "--to-time", "--columns", "thr_h", "RFC 4180", ".part",
                            "--version", "128+N"}},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.file);
    std::string page = readFile(kSource + "/" + p.file);
    ASSERT_FALSE(page.empty()) << p.file << " is missing";
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
      EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << "no section " << section;
    if (!haveCommand("groff")) continue;
    Shell r = sh(dir, "groff -ww -man -Tutf8 " + quote(kSource + "/" + p.file));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "groff warned";
    std::string text = plainText(r.out);
    for (const char* words : p.words)
      EXPECT_NE(text.find(words), std::string::npos) << "the page does not mention " << words;
  }
}

// A command run in the source tree; `scratch` takes the captured streams.
Shell inSource(const std::string& scratch, const std::string& command) {
  return sh(scratch, "cd " + quote(kSource) + " && " + command);
}

// What `make -n TARGET` would run with a build tree at `build`, continued
// lines joined.
std::vector<std::string> makePlan(const std::string& scratch, const std::string& target,
                                  const std::string& build) {
  Shell r = inSource(scratch, "make -n " + target + " BUILD=" + quote(build));
  EXPECT_EQ(r.status, 0) << "make -n " << target << ": " << r.err;
  std::string joined;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\\' && i + 1 < r.out.size() && r.out[i + 1] == '\n') {
      joined += ' ';
      ++i;
    } else {
      joined += r.out[i];
    }
  }
  return lines(joined);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The words after `key` on the first line of a plan that has it.
std::vector<std::string> wordsAfter(const std::vector<std::string>& plan, const std::string& key) {
  for (const std::string& line : plan) {
    std::vector<std::string> w = words(line);
    auto at = std::find(w.begin(), w.end(), key);
    if (at != w.end()) return {at + 1, w.end()};
  }
  return {};
}

// The packages of some groups of packages.txt, sorted.
std::vector<std::string> packagesOf(const std::vector<std::string>& groups) {
  std::vector<std::string> out;
  for (const std::string& line : lines(readFile(kSource + "/packages.txt"))) {
    std::vector<std::string> w = words(line);
    if (w.size() >= 2 && w[0][0] != '#' && std::find(groups.begin(), groups.end(), w[0]) != groups.end())
      out.push_back(w[1]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The packages of the first "sudo apt-get install" line of a text, sorted.
std::vector<std::string> aptPackages(const std::string& text) {
  const std::string apt = "sudo apt-get install ";
  for (const std::string& line : lines(text))
    if (line.rfind(apt, 0) == 0) {
      std::vector<std::string> out = words(line.substr(apt.size()));
      std::sort(out.begin(), out.end());
      return out;
    }
  return {};
}

// What a newcomer reads before scrolling.
std::string readmeFirstScreen() {
  std::vector<std::string> all = lines(readFile(kSource + "/README.md"));
  std::string out;
  for (std::size_t i = 0; i < all.size() && i < 40; ++i) out += all[i] + "\n";
  return out;
}

// A section of README.md from its heading to the next heading.
std::string readmeSection(const std::string& heading) {
  std::string readme = readFile(kSource + "/README.md");
  std::size_t b = readme.find("\n" + heading + "\n");
  if (b == std::string::npos) {
    ADD_FAILURE() << "README.md has no heading '" << heading << "'";
    return "";
  }
  std::size_t e = readme.find("\n#", b + heading.size() + 2);
  return readme.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The programs a user runs: one manual page each.
std::vector<std::string> programs() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(kSource + "/doc"))
    if (entry.path().extension() == ".1") out.push_back(entry.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string projectVersion() {
  std::string version = readFile(kSource + "/VERSION");
  return version.substr(0, version.find('\n'));
}

// The groups `make demo` and `make test` install are the packages the README
// tells to install for them: on the first screen exactly the demo's, under
// "Packages" those of the tests.
TEST_F(Docs, ReadmeAptLinesNameThePackagesTheTargetsInstall) {
  if (!haveCommand("make")) GTEST_SKIP() << "make is not on PATH";
  struct Case {
    const char* target;
    std::vector<std::string> groups;  // what the target may need, no more
    std::string readmeText;
  };
  const Case cases[] = {
      {"demo", {"build"}, readmeFirstScreen()},
      {"test", {"build", "test", "cluster"}, readmeSection("### Packages")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("make ") + c.target);
    std::vector<std::string> groups = wordsAfter(makePlan(dir, c.target, dir + "/b"), "tools/ensure-packages");
    EXPECT_EQ(groups, c.groups);
    std::vector<std::string> wanted = packagesOf(groups);
    ASSERT_FALSE(wanted.empty());
    EXPECT_EQ(aptPackages(c.readmeText), wanted)
        << "the README's apt line for make " << c.target << " is not the packages.txt groups it installs";
  }
}

// `make demo` builds the programs and no test, in a tree configured without
// the tests, and afterwards every program is in the build tree, as the
// README's first screen says.
TEST_F(Docs, DemoPutsEveryProgramInTheBuildTreeWithoutTheTests) {
  if (!haveCommand("make") || !haveCommand("cmake")) GTEST_SKIP() << "make or cmake is not on PATH";
  std::string fresh = dir + "/b";
  std::vector<std::string> plan = makePlan(dir, "demo", fresh);
  std::string configure;
  for (const std::string& line : plan) {
    EXPECT_EQ(line.find("ctest"), std::string::npos) << line;
    if (line.find(" -B " + fresh) != std::string::npos && line.find("--build") == std::string::npos)
      configure = line;
  }
  ASSERT_FALSE(configure.empty()) << "make demo does not configure a fresh build tree";
  EXPECT_NE(configure.find("-DSCANLIST_TESTS=OFF"), std::string::npos) << configure;
  std::vector<std::string> targets = wordsAfter(plan, "--target");
  ASSERT_FALSE(targets.empty()) << "make demo builds every target, the tests included";

  // The configure step puts the Python programs in place; the build step
  // builds the rest, and nothing else.
  Shell conf = inSource(dir, configure);
  ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
  std::string screen = readmeFirstScreen();
  for (const std::string& program : programs()) {
    SCOPED_TRACE(program);
    bool built = std::find(targets.begin(), targets.end(), program) != targets.end();
    EXPECT_TRUE(built || access((fresh + "/" + program).c_str(), X_OK) == 0)
        << "make demo leaves no " << program << " in the build tree";
    EXPECT_NE(screen.find("`build/" + program + "`"), std::string::npos)
        << "the README's first screen does not name build/" << program;
  }
  for (const std::string& target : targets) {
    std::vector<std::string> all = programs();
    EXPECT_NE(std::find(all.begin(), all.end(), target), all.end()) << "make demo builds " << target;
  }
  for (const char* command : {"make demo", "make test"})
    EXPECT_NE(screen.find(command), std::string::npos) << "the README's first screen lacks " << command;

  // In this build tree, each companion runs from there (scanlist takes no
  // options: it is only checked to be there).
  for (const std::string& program : programs()) {
    std::string path = buildDir() + "/" + program;
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << path;
    if (program == "scanlist") continue;
    Shell v = sh(dir, "PATH=/usr/bin:/bin " + quote(path) + " --version");
    EXPECT_EQ(v.status, 0) << program << ": " << v.err;
    EXPECT_EQ(v.out, program + " " + projectVersion() + "\n");
  }
}

// The batch tool run from the build tree finds the quick look beside it.
TEST_F(Docs, BatchInTheBuildTreeDrawsWithThePlotBesideIt) {
  writeFile(dir + "/one.bin", generateRecording({"--seed", "4", "--seconds", "1"}));
  writeFile(dir + "/one.tab", "one.bin 10 30 1 40 t t\n");
  Shell r = sh(dir, "PATH=/usr/bin:/bin " + quote(buildDir() + "/scanlist-batch") + " --plot -o runs one.tab");
  EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
  bool plotLibraries = std::system("/usr/bin/python3 -c 'import numpy, matplotlib' 2>/dev/null") == 0;
  if (!plotLibraries) {
    EXPECT_NE(readFile(dir + "/runs/one/plot.err"), "") << "scanlist-plot was not run";
    return;
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir + "/runs/one/quicklook.png").substr(1, 3), "PNG");
}

// Every manual page carries the product's version in its footer and names
// every other program in SEE ALSO.
TEST_F(Docs, ManualPagesCarryTheVersionAndNameEachOther) {
  for (const std::string& program : programs()) {
    SCOPED_TRACE("doc/" + program + ".1");
    std::string page = readFile(kSource + "/doc/" + program + ".1");
    std::string th = page.substr(0, page.find('\n'));
    // .TH NAME SECTION DATE SOURCE MANUAL: the footer shows SOURCE.
    EXPECT_NE(th.find("\"scanlist " + projectVersion() + "\""), std::string::npos)
        << th << "\n  the footer should read \"scanlist " << projectVersion() << "\" (the VERSION file)";
    std::size_t b = page.find("\n.SH SEE ALSO\n");
    ASSERT_NE(b, std::string::npos);
    std::string seeAlso = page.substr(b, page.find("\n.SH ", b + 1) - b);
    seeAlso.erase(std::remove(seeAlso.begin(), seeAlso.end(), '\\'), seeAlso.end());  // "\-" is "-"
    for (const std::string& other : programs()) {
      if (other == program) continue;
      EXPECT_NE(seeAlso.find("\n.BR " + other + " (1)"), std::string::npos) << "SEE ALSO lacks " << other;
    }
  }
}

TEST_F(Docs, ReadmeTranscriptIsWhatTheDemoPrints) {
  std::string expected = readmeBlock("demo transcript");
  Shell r = sh(dir, quote(kSource + "/tools/demo.sh") + " " + quote(buildDir()) + " " + quote(dir + "/demo"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(normalized(r.out), normalized(expected))
      << "README.md's demo transcript is out of date; paste the output of\n  tools/demo.sh "
      << buildDir() << " | tr -d '\\r'\nbetween its demo transcript markers";
}

TEST_F(Docs, ReadmeScriptedExampleRunsAndPrintsWhatTheReadmeSays) {
  std::string script = readmeBlock("scripted example");
  std::string expected = readmeBlock("scripted example output");
  ASSERT_NE(script.find("<<'EOF'"), std::string::npos) << "the example should use a here-document";
  ASSERT_NE(script.find("| scanlist"), std::string::npos) << "the example should use a pipe";
  writeFile(dir + "/example.sh", script);
  Shell r = sh(dir, withTools("bash -e example.sh"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(normalized(r.out), normalized(expected));
  // The here-document run: 800 blocks of 208 lines of 59 characters and CR LF.
  std::string listing = readFile(dir + "/flight.lst");
  EXPECT_EQ(listing.size(), 800u * 208u * 61u);
  EXPECT_EQ(listing.substr(0, 7), "      1");
  std::string console = normalized(readFile(dir + "/flight.txt"));
  EXPECT_NE(console.find("file start epoch: 14.09167\n"), std::string::npos) << console;
  EXPECT_NE(console.find("number of scans output on scanlist.out:    800\n"), std::string::npos)
      << console;
  // The pipe run wrote no listing.
  struct stat st;
  EXPECT_NE(stat((dir + "/scanlist.out").c_str(), &st), 0);
}

// The README's campaign: a compressed batch with a recording not yet there,
// then resumed once it has arrived, prints what the README shows.
TEST_F(Docs, ReadmeCampaignExampleRunsAndPrintsWhatTheReadmeSays) {
  if (!haveCommand("zstd")) GTEST_SKIP() << "zstd is not installed";
  std::string script = readmeBlock("campaign example");
  std::string expected = readmeBlock("campaign example output");
  ASSERT_NE(script.find("--resume"), std::string::npos);
  writeFile(dir + "/example.sh", script);
  Shell r = sh(dir, withTools("bash -e example.sh"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(normalized(r.out), normalized(expected))
      << "README.md's campaign example output is out of date:\n" << r.out;
}

// The README's way from a folder of recordings to a campaign: the table
// written by scaninfo, a warned recording named in the summary.
TEST_F(Docs, ReadmeFolderExampleRunsAndPrintsWhatTheReadmeSays) {
  if (!haveCommand("zstd")) GTEST_SKIP() << "zstd is not installed";
  std::string script = readmeBlock("folder example");
  std::string expected = readmeBlock("folder example output");
  ASSERT_NE(script.find("scaninfo --table"), std::string::npos);
  writeFile(dir + "/example.sh", script);
  Shell r = sh(dir, withTools("bash -e example.sh"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(normalized(r.out), normalized(expected))
      << "README.md's folder example output is out of date:\n" << r.out;
  EXPECT_NE(readFile(dir + "/day.runs/index.html").find("f02.bin"), std::string::npos);
}

// The README's scanexport transcripts, run in turn in one directory: each
// "$ " line is a command, the lines after it what it prints.
TEST_F(Docs, ReadmeExportExamplesPrintWhatTheReadmeSays) {
  if (!haveCommand("zstd")) GTEST_SKIP() << "zstd is not installed";
  for (const char* block : {"scanexport example 1", "scanexport example 2", "scanexport example 3"}) {
    SCOPED_TRACE(block);
    std::string command, expected;
    auto run = [&] {
      if (command.empty()) return;
      Shell r = sh(dir, withTools(command));
      EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
      EXPECT_EQ(r.err, "") << command;
      EXPECT_EQ(normalized(r.out), normalized(expected)) << command;
    };
    for (const std::string& line : lines(readmeBlock(block))) {
      if (line.rfind("$ ", 0) == 0) {
        run();
        command = line.substr(2);
        expected.clear();
      } else {
        expected += line + "\n";
      }
    }
    run();
  }
}

// Three recordings, the second with a header cut short: the other two are
// converted, the summary tells which failed, every transcript is kept.
TEST_F(Docs, BatchScriptConvertsATableWithABrokenRecording) {
  mkdir((dir + "/data").c_str(), 0755);
  writeFile(dir + "/data/one.bin", generateRecording({"--seed", "4", "--seconds", "1"}));
  writeFile(dir + "/data/two.bin", generateRecording({"--seed", "5", "--scans", "30", "--cut", "30"}));
  writeFile(dir + "/three.bin", generateRecording({"--seed", "6", "--seconds", "0.5", "--no-header"}));
  writeFile(dir + "/data/flights.tab",
            "# file  hour minutes first last listing header\n"
            "one.bin   10 30   1 40  t t\n"
            "\n"
            "two.bin   11 0    1 30  t t\n"
            "  # the third one is given by its absolute path, without header\n" +
                dir + "/three.bin\t12 15.5 1 end f f\n");

  // One at a time and all at once give the same.
  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("-j " + jobs);
    std::string out = "runs-" + jobs;
    Shell r = sh(dir, "SCANLIST=" + quote(SCANLIST_BINARY) + " " + quote(kSource + "/tools/scanlist-batch") +
                          " -j " + jobs + " -o " + out + " data/flights.tab");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::string summary =
        "#    recording                    exit   scans  result             directory\n"
        "1    one.bin                         0      40  ok                 " + out + "/one\n"
        "2    two.bin                         8       -  error              " + out + "/two\n"
        "3    three.bin                       0      20  ok                 " + out + "/three\n"
        "failed:\n"
        "  2 two.bin: *** end of file met in header\n"
        "2 of 3 recordings converted; 1 failed.\n";
    EXPECT_EQ(r.out, summary);

    std::string one = dir + "/" + out + "/one/", two = dir + "/" + out + "/two/",
                three = dir + "/" + out + "/three/";
    EXPECT_EQ(readFile(one + "answers"), "one.bin\n10 30 1 40 t t\n");
    EXPECT_EQ(readFile(one + "status"), "0\n");
    EXPECT_NE(readFile(one + "console.out").find("number of scans output on scanlist.out:     40\r\n"),
              std::string::npos);
    EXPECT_EQ(readFile(one + "scanlist.out").size(), 40u * 208u * 61u);
    EXPECT_EQ(readFile(two + "status"), "8\n");
    EXPECT_EQ(readFile(two + "console.err"), "*** end of file met in header\r\n");
    EXPECT_NE(readFile(two + "console.out").find("input: Riegl file"), std::string::npos);
    // "end" became the file's last whole block; no listing was asked for.
    EXPECT_EQ(readFile(three + "answers"), "three.bin\n12 15.5 1 20 f f\n");
    EXPECT_EQ(readFile(three + "status"), "0\n");
    EXPECT_EQ(readFile(three + "console.err"), "");
    struct stat st;
    EXPECT_NE(stat((three + "scanlist.out").c_str(), &st), 0);
  }

  // One recording of the table alone, as an array job takes it: success.
  Shell one = sh(dir, "SCANLIST=" + quote(SCANLIST_BINARY) + " " + quote(kSource + "/tools/scanlist-batch") +
                          " -l 3 -o single data/flights.tab");
  EXPECT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_NE(one.out.find("1 of 1 recordings converted; 0 failed."), std::string::npos) << one.out;

  // Usage.
  Shell help = sh(dir, quote(kSource + "/tools/scanlist-batch") + " -h");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: scanlist-batch", 0), 0u) << help.out;
  Shell bad = sh(dir, quote(kSource + "/tools/scanlist-batch") + " -j 0 data/flights.tab");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("-j"), std::string::npos) << bad.err;
}

TEST_F(Docs, InstallPutsProgramsAndManualPageUnderThePrefix) {
  if (!haveCommand("cmake")) GTEST_SKIP() << "cmake is not on PATH";
  Shell r = sh(dir, "cmake --install " + quote(buildDir()) + " --prefix " + quote(dir + "/prefix"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : {"bin/scanlist", "bin/scangen", "bin/scaninfo", "bin/scanexport", "bin/scanlist-batch"}) {
    struct stat st;
    ASSERT_EQ(stat((dir + "/prefix/" + program).c_str(), &st), 0) << program << " not installed";
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program << " is not executable";
  }
  for (const char* page : {"scanlist.1", "scanlist-batch.1", "scaninfo.1", "scangen.1", "scanexport.1"})
    EXPECT_EQ(readFile(dir + "/prefix/share/man/man1/" + page), readFile(kSource + "/doc/" + page)) << page;
  // The installed copy carries the version it was built with.
  std::string version = readFile(kSource + "/VERSION");
  version = version.substr(0, version.find('\n'));
  EXPECT_EQ(sh(dir, "prefix/bin/scanlist-batch --version").out, "scanlist-batch " + version + "\n");
  // The installed batch script finds the scanlist installed beside it.
  Shell help = sh(dir, "PATH=/usr/bin:/bin prefix/bin/scanlist-batch -h");
  EXPECT_EQ(help.status, 0);
  writeFile(dir + "/empty.tab", "# nothing to do\n");
  Shell none = sh(dir, "PATH=/usr/bin:/bin prefix/bin/scanlist-batch empty.tab");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("0 of 0 recordings converted"), std::string::npos) << none.out;
}

}  // namespace
