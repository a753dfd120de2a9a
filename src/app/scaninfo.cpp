// scaninfo: tells what a recording holds before it is converted: header or
// not, layout, whole scan blocks, syncseq and timer trouble, and the answer
// for scanlist's dialogue, or that answer ready to use.  Reads only; writes
// nothing but its report.
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "platform.h"
#include "report.h"
#include "start_time.h"

namespace {

// The one-line form that every usage error ends with, after its own reason and a "; ".
constexpr const char* kShortUsage =
    "usage: scaninfo [--json] FILE... | --start TIME FILE | --table --start TIME FILE...";

// The three ways to call scaninfo, printed ahead of kHelp for -h and --help.
constexpr const char* kUsage =
    "usage: scaninfo [--json] FILE...\n"
    "       scaninfo --start HH:MM[:SS.s] FILE\n"
    "       scaninfo --table (--start HH:MM[:SS.s] | --start-from TIMES) FILE...\n";

constexpr const char* kHelp =
    "Tells what each scanner recording holds, without converting it: whether\n"
    "it begins with a header, its layout, how many whole scan blocks it has\n"
    "(the lastscan that converts them all), wrong syncseq markers, the timer\n"
    "trouble the time reconstruction will meet, and the answer to type at\n"
    "scanlist's dialogue.  A recording compressed with zstd, gzip or xz is\n"
    "inspected inside; a file that is plainly something else (text, an\n"
    "archive, an image, a program) is refused in one line.  Nothing is written\n"
    "but this report.\n"
    "\n"
    "  --json              one JSON document for all files, for scripts\n"
    "  --start TIME        the recording started at TIME, HH:MM or HH:MM:SS.s:\n"
    "                      print the two lines of scanlist's dialogue that\n"
    "                      convert every whole block (scaninfo --start 07:45\n"
    "                      a.bin | scanlist)\n"
    "  --table             print one line of scanlist-batch's table per FILE\n"
    "                      (file hour minutes firstscan lastscan listing header)\n"
    "                      with the start from --start or --start-from\n"
    "  --start-from TIMES  the start of each FILE from the file TIMES, a line\n"
    "                      \"NAME HH:MM[:SS.s]\" each; NAME is the FILE as given\n"
    "                      or its last component; --start gives the time of\n"
    "                      files it does not name\n"
    "  -h, --help          show this text\n"
    "  --version           show the version\n"
    "  --                  what follows is a file name, even if it begins with -\n"
    "\n"
    "Warnings of --start and --table go to standard error.\n"
    "Exit status: 0 every file was read (and, with --start or --table, has its\n"
    "answer), 1 some file could not be read, is not a recording or has no\n"
    "answer (the others are still reported), or the report could not be\n"
    "written, 2 bad usage.\n";

// A start list larger than this is not one.
constexpr int64_t kLargestStartList = 1 << 20;

// Writes all of text to descriptor fd; used for help, version and messages, whose write results
// are not kept.
void put(int fd, const std::string& text) { plat::writeAll(fd, text.data(), text.size()); }

// The report on standard output; the first failure to write it is kept, so
// that a report lost to a full disk or a closed pipe is not called a success.
int reportError = 0;

// Empty text writes nothing. Once one write has failed, every later report is skipped. writeAll
// reports failure as a negative error number, which is stored positive here for the final message.
void report(const std::string& text) {
  if (text.empty() || reportError != 0) return;
  int64_t r = plat::writeAll(1, text.data(), text.size());
  if (r < 0) reportError = static_cast<int>(-r);
}

// One line on standard error, "scaninfo: NAME: what", with the name escaped.
void complain(const std::string& name, const std::string& what) {
  put(2, "scaninfo: " + scaninfo::escapedName(name) + ": " + what + "\n");
}

// The whole of a small regular file; false with why.
bool readSmallFile(const std::string& path, std::string& text, std::string& why) {
  // The path is examined before it is opened, so a missing file (ENOENT or ENOTDIR) reads "no such
  // file", while any other examine failure keeps its system error.
  plat::PathInfo pi = plat::examine(path.c_str());
  if (pi.type == plat::PathType::Missing) {
    why = pi.err == ENOENT || pi.err == ENOTDIR ? "no such file"
                                                : scaninfo::systemError("cannot examine it", pi.err);
    return false;
  }
  if (pi.type != plat::PathType::Regular) {
    why = "not a regular file";
    return false;
  }
  int fd = plat::openForReading(path.c_str());
  if (fd < 0) {
    why = scaninfo::systemError("cannot open it", -fd);
    return false;
  }
  bool ok = false;
  int64_t size = plat::sizeOf(fd);
  // The open descriptor is checked again, so the file that is read is the one judged regular. Past
  // 1 MiB it is refused without reading.
  if (plat::examineOpen(fd).type != plat::PathType::Regular) {
    why = "not a regular file";
  } else if (size < 0) {
    why = scaninfo::systemError("cannot find its size", static_cast<int>(-size));
  } else if (size > kLargestStartList) {
    why = "larger than 1 MiB: not a list of start times";
  } else {
    text.resize(static_cast<std::size_t>(size));
    // A zero-size file needs no read. A shorter read shrinks text to the bytes got. The descriptor
    // is closed on every path once it is open.
    int64_t got = size == 0 ? 0 : plat::readAt(fd, text.data(), text.size(), 0);
    if (got < 0) why = scaninfo::systemError("read failed", static_cast<int>(-got));
    else text.resize(static_cast<std::size_t>(got));
    ok = got >= 0;
  }
  plat::closeFile(fd);
  return ok;
}

// Status 2 for every command-line mistake.
int usage(const std::string& what) {
  put(2, "scaninfo: " + what + "; " + kShortUsage + "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  plat::keepStandardStreamsApart();
  plat::ignoreWriteSignals();
  bool json = false, table = false, haveStart = false;
  std::string startFrom;
  scaninfo::StartTime start;
  std::vector<std::string> names;
  // After "--" every argument is a file name, even one starting with "-". A lone "-" is a name
  // anyway, since only longer arguments starting with "-" are taken as options.
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      put(1, std::string(kUsage) + kHelp);
      return 0;
    } else if (options && arg == "--version") {
      put(1, std::string("scaninfo ") + SCANLIST_VERSION + "\n");
      return 0;
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && arg == "--table") {
      table = true;
    } else if (options && (arg == "--start" || arg == "--start-from")) {
      // --start and --start-from take the next argument as their value. A repeated --start
      // replaces the earlier time, and a repeated --start-from replaces the earlier list file. The
      // parser's reason for a bad time becomes the usage message.
      if (k + 1 >= argc) return usage("option " + std::string(arg) + " needs a value");
      std::string value = argv[++k];
      std::string why;
      if (arg == "--start-from") {
        if (value.empty()) return usage("option --start-from needs a file name");
        startFrom = value;
      } else if (!scaninfo::parseStartTime(value, start, why)) {
        return usage(why);
      } else {
        haveStart = true;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option '" + scaninfo::escapedName(std::string(arg)) + "'");
    } else {
      names.emplace_back(arg);
    }
  }
  if (names.empty()) return usage("no file given");
  // Any of --start, --start-from or --table asks for answers instead of a report. For example,
  // "--start 07:45 a b" is refused without --table, and "--json --table" is refused outright.
  const bool answers = haveStart || !startFrom.empty() || table;
  if (json && answers) return usage("--json goes with none of --start, --start-from and --table");
  if (table && !haveStart && startFrom.empty()) return usage("--table needs --start or --start-from");
  if (answers && !table && names.size() != 1)
    return usage("--start answers for one file; use --table for several");

  std::vector<scaninfo::NamedStart> starts;
  // The start list is read and parsed once, before any file is inspected. If it cannot be read or
  // parsed, the run stops with status 2 and nothing is reported.
  if (!startFrom.empty()) {
    std::string text, why;
    if (!readSmallFile(startFrom, text, why) || !scaninfo::parseStartList(text, starts, why)) {
      complain(startFrom, why);
      return 2;
    }
  }

  std::vector<scaninfo::Inspection> files;
  int status = 0;
  std::string text;
  for (const std::string& name : names) {
    // Each file is inspected on its own. A file that fails makes the status 1, but the loop goes
    // on with the rest.
    scaninfo::Inspection info = scaninfo::inspectFile(name);
    if (!info.ok) {
      complain(name, info.error);
      status = 1;
    } else if (answers) {
      // A file's own entry in the start list comes first, and --start is the fallback. With
      // neither, the reason names the list file.
      const scaninfo::StartTime* when = scaninfo::startFor(starts, name);
      if (!when && haveStart) when = &start;
      std::string why, lines;
      if (!when)
        why = "no start time for it in " + scaninfo::escapedName(startFrom);
      else
        lines = table ? scaninfo::tableLine(info, *when, why) : scaninfo::dialogueLines(info, *when, why);
      // A warning equal to the failure reason is skipped, so that reason is printed once, not
      // twice.
      for (const std::string& w : info.warnings)
        if (w != why) complain(name, "warning: " + w);
      // The reminder about compression is given only for the dialogue lines; table lines carry no
      // such note.
      if (!lines.empty() && !info.compression.empty() && !table)
        complain(name, "these answers are for the decompressed file: " + scaninfo::decompressHint(info));
      if (lines.empty()) {
        complain(name, why);
        status = 1;
      }
      report(lines);
    } else if (!json) {
      // Every report after the first is preceded by an extra line end.
      if (!text.empty()) text += "\n";
      text += scaninfo::textReport(info);
    }
    if (json) files.push_back(std::move(info));
  }
  // Plain and JSON reports are written in one piece after all files are inspected; answers were
  // written file by file as they came.
  if (!answers) report(json ? scaninfo::jsonReport(files, SCANLIST_VERSION) : text);
  // A failed write of the report makes the status 1, even when every file was read.
  if (reportError != 0) {
    put(2, "scaninfo: standard output: " + scaninfo::systemError("write failed", reportError) + "\n");
    return 1;
  }
  return status;
}
