// scaninfo against the conversion itself: for generated recordings, the
// block count it reports is the lastscan with which scanlist converts every
// whole block and ends with the summary, and the faults it counts are the
// ones the generator injected and scanlist meets.  Then the header judgement
// on files built byte by byte, the timer trouble on timers set value by value,
// and the command line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "inspect.h"
#include "recordings.h"
#include "report.h"

namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

const std::string kScaninfo = SCANINFO_BINARY;
const std::string kVersion = [] {
  std::string v = readFile(SCANLIST_SOURCE_DIR "/VERSION");
  return v.substr(0, v.find('\n'));
}();

int64_t occurrences(const std::string& text, const std::string& what) {
  int64_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Listing lines whose thr does not follow from their own whole seconds and
// timer time: the lines where the conversion put a prediction in place of
// the timer value.  Column 7 is rounded to 1e-5 s and thr to 1e-7 h
// (0.36 ms); a replaced value is at least 0.05 s away.
int64_t replacedLines(const std::string& listing, double t0) {
  int64_t n = 0;
  for (std::size_t at = 0; at + 61 <= listing.size(); at += 61) {
    int nsec = std::atoi(listing.substr(at + 33, 6).c_str());
    double time = std::atof(listing.substr(at + 39, 9).c_str());
    double thr = std::atof(listing.substr(at + 48, 11).c_str());
    if (std::fabs((thr - t0) * 3600 - (nsec + time)) > 0.002) ++n;
  }
  return n;
}

// Records whose 24-bit timer differs between two recordings of one layout.
std::vector<int64_t> differingTimers(const std::string& a, const std::string& b, int64_t first,
                                     int nmeas) {
  std::vector<int64_t> at;
  int64_t block = 2 + 8 * int64_t{nmeas};
  for (int64_t k = 0; first + (k + 1) * block <= static_cast<int64_t>(a.size()); ++k)
    for (int i = 0; i < nmeas; ++i) {
      int64_t r = first + k * block + 2 + 8 * i;
      if (a.compare(r + 5, 3, b, r + 5, 3) != 0) at.push_back(k * nmeas + i);
    }
  return at;
}

class Scaninfo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kScaninfo.empty()) << "scaninfo was not built (nlohmann-json3-dev missing?)";
    dir = makeTempDir();
  }
  void TearDown() override { removeTree(dir); }

  json inspect(const Args& names, int expectedStatus = 0) {
    Args args{"--json"};
    args.insert(args.end(), names.begin(), names.end());
    ProgramResult r = runProgram(kScaninfo, args, dir);
    EXPECT_EQ(r.status, expectedStatus) << r.err;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not JSON:\n" << r.out;
    return doc;
  }

  std::string dir;
};

struct Generated {
  const char* what;
  Args args;
  int64_t blocks;       // whole scan blocks
  int64_t trailing;     // bytes after them
  bool header;
  int nmeas;
  int nbytes;
  int syncFaults;
  int jumps;
  int lates;
  int plusOneStatus;    // exit status of a run with lastscan N + 1
};

TEST_F(Scaninfo, BlockCountIsTheLastscanThatConvertsEverythingAndFaultsMatch) {
  const int64_t kHeaderBlock = 1666, kFiveBlock = 1042;
  const Generated rows[] = {
      {"complete", {"--seed", "2", "--seconds", "2"}, 80, 0, true, 208, 8, 0, 0, 0, 8},
      {"cut inside a record",
       {"--scans", "10", "--cut", std::to_string(47 + 6 * kHeaderBlock + 2 + 8 * 5 + 3)},
       6, 45, true, 208, 8, 0, 0, 0, 0},
      {"cut inside a syncseq", {"--scans", "10", "--cut", std::to_string(47 + 6 * kHeaderBlock + 1)},
       6, 1, true, 208, 8, 0, 0, 0, 8},
      {"cut at a block boundary", {"--scans", "10", "--cut", std::to_string(47 + 7 * kHeaderBlock)},
       7, 0, true, 208, 8, 0, 0, 0, 8},
      {"header-less", {"--no-header", "--scans", "30"}, 30, 0, false, 208, 8, 0, 0, 0, 8},
      {"header-less, cut", {"--no-header", "--scans", "30", "--cut", std::to_string(1674 + 12 * kHeaderBlock + 100)},
       12, 100, false, 208, 8, 0, 0, 0, 0},
      {"5-byte records", {"--nbytes", "5", "--scans", "30"}, 30, 0, true, 208, 5, 0, 0, 0, 8},
      {"5-byte records, cut inside a record",
       {"--nbytes", "5", "--scans", "30", "--cut", std::to_string(47 + 20 * kFiveBlock + 500)},
       20, 500, true, 208, 5, 0, 0, 0, 8},
      {"other nmeas", {"--nmeas", "64", "--scans", "50", "--jump", "20:0.2"}, 50, 0, true, 64, 8, 0, 1, 0, 8},
      {"syncseq faults",
       {"--scans", "60", "--bad-syncseq", "3", "--bad-syncseq", "40:0", "--bad-syncseq", "59:-1"},
       60, 0, true, 208, 8, 3, 0, 0, 8},
      {"jumps and a late block",
       {"--seconds", "10", "--jump", "100:0.3", "--jump", "250:-0.2", "--late", "180:0.05"},
       400, 0, true, 208, 8, 0, 2, 1, 8},
      {"glitches", {"--seed", "11", "--seconds", "4", "--glitch-rate", "0.002"}, 160, 0, true, 208, 8, 0, 0, 0, 8},
      {"everything at once",
       {"--seed", "5", "--seconds", "8", "--glitch-rate", "0.001", "--jump", "120:0.3", "--late", "250:0.05",
        "--bad-syncseq", "77"},
       320, 0, true, 208, 8, 1, 1, 1, 8},
  };
  for (const Generated& g : rows) {
    SCOPED_TRACE(g.what);
    std::string bytes = generateRecording(g.args);
    writeFile(dir + "/rec.bin", bytes);
    json doc = inspect({"rec.bin"});
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["version"], kVersion);
    ASSERT_EQ(doc["files"].size(), 1u);
    json f = doc["files"][0];
    ASSERT_EQ(f["ok"], true) << f.dump();
    EXPECT_EQ(f["path"], "rec.bin");
    EXPECT_EQ(f["has_header"], g.header);
    EXPECT_EQ(f["layout"]["nmeas"], g.nmeas);
    EXPECT_EQ(f["layout"]["nbytes"], g.nbytes);
    EXPECT_EQ(f["whole_blocks"], g.blocks);
    EXPECT_EQ(f["trailing_bytes"], g.trailing);
    // Timer trouble can shift the reconstructed times by whole seconds; the
    // listing shows by how much.
    const double drift = g.nbytes == 8 ? f["timer"]["drift_seconds"].get<double>() : 0.0;
    EXPECT_EQ(f["warnings"].size(), std::fabs(drift) >= 0.5 ? 1u : 0u) << f["warnings"].dump();
    const std::string lheader = g.header ? "t" : "f";
    const int64_t n = f["whole_blocks"];
    EXPECT_EQ(f["answer"]["values"], "HR MIN 1 " + std::to_string(n) + " t " + lheader);

    // With N, scanlist converts every whole block and ends with the summary.
    RunSpec job;
    job.files = {{"rec.bin", bytes}};
    job.input = "rec.bin\n10 0 1 " + std::to_string(n) + " t " + lheader + "\n";
    RunResult r = runScanlist(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    char count[80];
    std::snprintf(count, sizeof count, "number of scans output on scanlist.out:%7lld\r\n",
                  static_cast<long long>(n));
    EXPECT_NE(r.out.find(count), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("- end of file"), std::string::npos);
    EXPECT_EQ(r.listing.size(), static_cast<std::size_t>(n * g.nmeas * 61));

    // Its faults are the injected ones, and the ones scanlist meets.
    EXPECT_EQ(f["syncseq_mismatches"]["count"], g.syncFaults);
    EXPECT_EQ(occurrences(r.out, "*** warning - syncseq not ok"), g.syncFaults);
    if (g.nbytes == 8) {
      const json& t = f["timer"];
      EXPECT_EQ(t["jumps"]["count"], g.jumps);
      EXPECT_EQ(t["late_blocks"]["count"], g.lates);
      EXPECT_EQ(t["replaced"]["count"], replacedLines(r.listing, 10.0));
      double thrFirst = std::atof(r.listing.substr(48, 11).c_str());
      double thrLast = std::atof(r.listing.substr(r.listing.size() - 13, 11).c_str());
      double span = (n - 1) * 0.025 + (g.nmeas - 1) * (0.025 / (4 * g.nmeas));
      EXPECT_NEAR(drift, (thrLast - thrFirst) * 3600 - span, 0.001);
      Args clean;
      for (std::size_t k = 0; k < g.args.size(); ++k) {
        if (g.args[k] == "--glitch-rate") ++k;
        else clean.push_back(g.args[k]);
      }
      std::vector<int64_t> glitches =
          differingTimers(bytes, generateRecording(clean), g.header ? 47 : 1674, g.nmeas);
      for (std::size_t k = 1; k < glitches.size(); ++k)
        ASSERT_GE(glitches[k] - glitches[k - 1], 4) << "fixture: two glitches too close; choose another seed";
      EXPECT_EQ(t["glitches"]["count"], static_cast<int64_t>(glitches.size()));
      if (std::string(g.what) == "glitches") {
        EXPECT_GT(glitches.size(), 5u) << "fixture: too few glitches";
      }
    } else {
      EXPECT_TRUE(f["timer"].is_null());
    }

    // One more block than there is.
    job.input = "rec.bin\n10 0 1 " + std::to_string(n + 1) + " f " + lheader + "\n";
    RunResult more = runScanlist(job);
    EXPECT_EQ(more.status, g.plusOneStatus);
    if (g.plusOneStatus == 8) {
      EXPECT_NE(more.err.find("Read past the end of the file"), std::string::npos) << more.err;
    } else {
      EXPECT_NE(more.out.find("- end of file"), std::string::npos);
      EXPECT_NE(more.out.find(count), std::string::npos);
    }
  }
}

// ---------------------------------------------------------------- in-process

int64_t readMemory(void* ctx, void* buf, std::size_t n, int64_t offset) {
  const std::string& bytes = *static_cast<const std::string*>(ctx);
  if (offset < 0 || offset > static_cast<int64_t>(bytes.size())) return 0;
  std::size_t got = std::min(n, bytes.size() - static_cast<std::size_t>(offset));
  std::memcpy(buf, bytes.data() + offset, got);
  return static_cast<int64_t>(got);
}

scaninfo::Inspection inspectMemory(const std::string& bytes) {
  scaninfo::Inspection info;
  info.path = "scan.bin";
  scaninfo::inspectBytes(info, static_cast<int64_t>(bytes.size()), readMemory, const_cast<std::string*>(&bytes));
  return info;
}

bool mentions(const std::vector<std::string>& texts, const std::string& what) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(what) != std::string::npos; });
}

std::string put16At(std::string s, std::size_t at, int v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
  return s;
}

TEST(ScaninfoHeader, JudgedFromTheBytes) {
  const std::string five = kExampleRecord.substr(0, 5);
  // 47 header-like bytes, then filler up to byte 1675 where header-less blocks start.
  const std::string headerThenPlain =
      header(8, 208) + std::string(1674 - 47, '\0') + blocks(3, 208, kExampleRecord, 1664);
  // Syncseqs where both layouts expect them.
  std::string both = header(8, 208) + std::string(1674 - 47 + 4 * 1666, '\0');
  for (int k = 0; k < 4; ++k) {
    both = put16At(both, 47 + k * 1666, 1664);
    both = put16At(both, 1674 + k * 1666, 1664);
  }
  std::string noise;
  for (uint32_t x = 12345; noise.size() < 20000;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  std::string oddHeader = header(8, 208, 5);
  oddHeader[1] = 1;  // header-bytes value 65839

  struct Row {
    const char* what;
    std::string bytes;
    bool hasHeader;
    int64_t blocks;
    const char* answer;   // "" when none
    const char* warning;  // "" for none
    const char* other;    // part of what the other answer does
  };
  const Row rows[] = {
      {"a header and its blocks", header(8, 208) + blocks(3, 208, kExampleRecord, 1664), true, 3,
       "HR MIN 1 3 t t", "", "16"},
      {"no header, zeros before the blocks", noHeaderFile(3), false, 3, "HR MIN 1 3 t f", "", "no measurement"},
      {"no header, filler before the blocks", std::string(1674, 'F') + blocks(3, 208, kExampleRecord, 1664), false, 3,
       "HR MIN 1 3 t f", "", "*** header nbytes wrong"},
      {"header-like bytes before header-less blocks", headerThenPlain, false, 3, "HR MIN 1 3 t f",
       "look like a header", "syncseq warnings"},
      {"both layouts line up", both, true, 4, "HR MIN 1 4 t t", "both after a header and without", "reads the same"},
      {"noise", noise, false, 11, "HR MIN 1 11 t f", "neither", ""},
      {"ten bytes", std::string(10, '\x01'), false, 0, "", "no whole scan block",
       "*** end of file met in header"},
      {"6-byte records", header(6, 208) + blocks(2, 208, std::string(6, '\0'), 1248), true, 0, "",
       "*** header nbytes wrong", ""},
      {"header-less 5-byte records", std::string(1674, '\0') + blocks(4, 208, five, 1040), false, 2,
       "HR MIN 1 2 t f", "5-byte records without a header", ""},
      {"odd header fields, blocks in line", oddHeader + blocks(2, 208, kExampleRecord, 1664), true, 2,
       "HR MIN 1 2 t t", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    scaninfo::Inspection info = inspectMemory(r.bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.hasHeader, r.hasHeader);
    EXPECT_EQ(info.wholeBlocks, r.blocks);
    EXPECT_EQ(scaninfo::answerValues(info), r.answer);
    if (*r.warning)
      EXPECT_TRUE(mentions(info.warnings, r.warning)) << ::testing::PrintToString(info.warnings);
    else
      EXPECT_EQ(info.warnings, std::vector<std::string>{});
    EXPECT_NE(info.otherAnswer.find(r.other), std::string::npos) << info.otherAnswer;
  }
  scaninfo::Inspection odd = inspectMemory(oddHeader + blocks(2, 208, kExampleRecord, 1664));
  EXPECT_TRUE(mentions(odd.headerOddities, "header-bytes value 65839"));
  EXPECT_TRUE(mentions(odd.headerOddities, "angleid 5"));
}

// A recording of nblocks blocks of 208 records whose timer reads time(block, i)
// seconds, both from 1.
std::string timedRecording(int nblocks, const std::function<double(int, int)>& time) {
  std::string s = header(8, 208);
  for (int b = 1; b <= nblocks; ++b) {
    s += std::string("\x80\x06", 2);
    for (int i = 1; i <= 208; ++i) {
      double t = time(b, i);
      auto count = static_cast<uint32_t>(std::floor((t - std::floor(t)) * 1e5 + 1e-6));
      std::string rec = kExampleRecord;
      rec[5] = static_cast<char>(count & 0xff);
      rec[6] = static_cast<char>((count >> 8) & 0xff);
      rec[7] = static_cast<char>((count >> 16) & 0xff);
      s += rec;
    }
  }
  return s;
}

double onTime(int b, int i) { return 0.3 + (b - 1) * 0.025 + (i - 1) * (0.025 / 832); }

TEST(ScaninfoTimer, TroubleAsTheReconstructionMeetsIt) {
  struct Row {
    const char* what;
    std::function<double(int, int)> time;
    int64_t replaced, glitches, taken, jumps, lates;
    std::vector<int64_t> where;  // first blocks of the one kind of trouble
    double drift;
  };
  const Row rows[] = {
      {"clean", onTime, 0, 0, 0, 0, 0, {}, 0},
      {"a jump inside a block: its first value replaced, the next one taken",
       [](int b, int i) { return onTime(b, i) + (b > 5 || (b == 5 && i >= 50) ? 0.2 : 0); }, 1, 0, 0, 1, 0,
       {5}, 0.2},
      {"two glitches: the second one's off value reaches thr",
       [](int b, int i) { return onTime(b, i) + ((b == 3 && i == 40) || (b == 7 && i == 9) ? 0.3 : 0); }, 2, 2,
       1, 0, 0, {3, 7}, 0},
      {"a glitch at a block's first value",
       [](int b, int i) { return onTime(b, i) + (b == 4 && i == 1 ? -0.2 : 0); }, 1, 1, 1, 0, 0, {4}, 0},
      {"a late block", [](int b, int i) { return onTime(b, i) + (b == 6 ? 0.05 : 0); }, 0, 0, 0, 0, 1, {6}, 0},
      {"a late block whose timer starts the next second early",
       [](int b, int i) { return onTime(b, i) + 0.395 + (b == 12 ? 0.05 : 0); }, 0, 0, 0, 0, 1, {12}, 0},
      {"a jump across the second: the second is lost",
       [](int b, int i) { return onTime(b, i) + 0.395 + (b >= 12 ? 0.3 : 0); }, 0, 0, 0, 1, 0, {12}, -0.7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    scaninfo::Inspection info = inspectMemory(timedRecording(30, r.time));
    ASSERT_TRUE(info.ok);
    const scaninfo::TimerReport& t = info.timer;
    EXPECT_TRUE(t.timed);
    EXPECT_EQ(t.replaced.count, r.replaced);
    EXPECT_EQ(t.glitches.count, r.glitches);
    EXPECT_EQ(t.glitchesTaken, r.taken);
    EXPECT_EQ(t.jumps.count, r.jumps);
    EXPECT_EQ(t.lateBlocks.count, r.lates);
    const std::vector<int64_t>& where =
        r.jumps ? t.jumps.firstBlocks : r.lates ? t.lateBlocks.firstBlocks : t.glitches.firstBlocks;
    EXPECT_EQ(where, r.where);
    EXPECT_NEAR(t.driftSeconds, r.drift, 2e-5);
    EXPECT_EQ(mentions(info.warnings, "whole seconds were lost"), r.drift < -0.5);
  }
}

// ---------------------------------------------------------------- command line

TEST_F(Scaninfo, CommandLine) {
  writeFile(dir + "/good.bin", header(8, 208) + blocks(2, 208, kExampleRecord, 1664));
  writeFile(dir + "/-dash.bin", noHeaderFile(1));
  writeFile(dir + "/locked.bin", "x");
  chmod((dir + "/locked.bin").c_str(), 0);
  mkdir((dir + "/adir").c_str(), 0755);
  mkfifo((dir + "/fifo").c_str(), 0644);
  chmod(dir.c_str(), 0755);
  struct Case {
    Args args;
    int status;
    const char* out;  // the start of standard output
    const char* err;  // part of standard error ("" for none)
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: scaninfo [--json] FILE...\n", ""},
      {{"-h"}, 0, "usage: scaninfo", ""},
      {{"--version"}, 0, "scaninfo ", ""},
      {{"--bogus", "good.bin"}, 2, "",
       "scaninfo: unknown option '--bogus'; usage: scaninfo [--json] FILE... | --start TIME FILE | "
       "--table --start TIME FILE...\n"},
      {{}, 2, "", "usage: scaninfo"},
      {{"good.bin"}, 0, "good.bin: 3379 bytes\n", ""},
      {{"--", "-dash.bin"}, 0, "-dash.bin: 3340 bytes\n", ""},
      {{"missing.bin", "good.bin"}, 1, "good.bin: 3379 bytes\n", "scaninfo: missing.bin: no such file\n"},
      {{"adir"}, 1, "", "scaninfo: adir: a directory, not a recording\n"},
      {{"fifo"}, 1, "", "scaninfo: fifo: not a regular file\n"},
      {{"locked.bin"}, 1, "", "scaninfo: locked.bin: cannot open it: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramResult r = runProgram(kScaninfo, c.args, dir, true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(runProgram(kScaninfo, {"--version"}, dir).out, "scaninfo " + kVersion + "\n");
}

TEST_F(Scaninfo, JsonForEveryFileAndAnyName) {
  const std::string odd = std::string("caf\xe9\n") + "\x7f.bin";
  writeFile(dir + "/" + odd, header(8, 208) + blocks(2, 208, kExampleRecord, 1664));
  json doc = inspect({odd, "missing.bin"}, 1);
  ASSERT_EQ(doc["files"].size(), 2u);
  json f = doc["files"][0];
  EXPECT_EQ(f["ok"], true);
  EXPECT_EQ(f["path"], "caf\xef\xbf\xbd\n\x7f.bin");  // the bad byte as U+FFFD
  EXPECT_EQ(f["path_escaped"], "caf\\xe9\\x0a\\x7f.bin");
  EXPECT_EQ(f["whole_blocks"], 2);
  EXPECT_TRUE(f["answer"].is_object());
  EXPECT_TRUE(mentions(f["warnings"].get<std::vector<std::string>>(), "line end"));
  json missing = doc["files"][1];
  EXPECT_EQ(missing["path"], "missing.bin");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "no such file");
}

}  // namespace
