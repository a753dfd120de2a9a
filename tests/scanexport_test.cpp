// scanexport against the conversion itself: on generated recordings with
// glitches, jumps and late blocks every exported line agrees with the
// listing's line, and the accepted time read back from its full-precision
// text is the time tracker's bit for bit.  Then the selection by time, a
// whole output byte for byte, the command line, and the failures that must
// leave the output name as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "harness.h"
#include "recordings.h"
#include "reference_fixed.h"

namespace {

using Args = std::vector<std::string>;

// Path of the scanexport program under test, taken from the SCANEXPORT_BINARY macro; every
// runProgram, execl and execv call below starts this file.
const std::string kExport = SCANEXPORT_BINARY;

// Splits on one separator character using getline. A trailing separator adds no empty last item,
// so "a\nb\n" gives two items. An empty field between two separators is kept, and empty text gives
// an empty vector.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// True when the shell's `command -v` finds the name, meaning the system() call returned exit
// status 0; the output of the lookup is discarded.
bool haveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Every measurement of blocks first..last, decoded and timed here with the
// conversion's library, as the conversion does it.
struct Timed {
  // scan and index count from 1, as in the listing. nsec and ibyte are copied from the tracker's
  // and decoder's results.
  int32_t scan, index, nsec;
  int8_t ibyte;
  // range and angle are already scaled by the layout's units. traw is the raw timer time, tacc the
  // accepted time and thr the time in hours.
  double range, angle, traw, tacc, thr;
};
// Decodes blocks first..last straight from the bytes and times each measurement with the library's
// TimeTracker, giving the values the export must reproduce bit for bit. The tracker is made once
// and fed every record in order, because its predictions depend on all earlier calls.
std::vector<Timed> timedByLibrary(const std::string& bytes, bool header, double t0, int32_t first, int32_t last) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The layout comes from the recording's own header when there is one, and from defaultLayout
  // otherwise.
  ScanLayout l = header ? layoutOf(decodeHeader(data)) : defaultLayout();
  // Offset of block `first`. Each block is a 2-byte prefix plus nmeas records of nbytes, so with
  // 208 records of 8 bytes one block is 1666 bytes. For first = 41, that skips 40 × 1666 = 66640
  // bytes past the first block.
  int64_t at = (header ? kHeaderLength : kFirstBlockNoHeader - 1) +
               (int64_t{first} - 1) * (2 + int64_t{l.nbytes} * l.nmeas);
  TimeTracker tracker = makeTimeTracker(l.nmeas, t0, first);
  std::vector<Timed> out;
  for (int32_t scan = first; scan <= last; ++scan) {
    // Skips the block's 2-byte prefix. The inner loop then steps one record at a time, leaving
    // `at` on the next block's prefix.
    at += 2;
    for (int32_t i = 1; i <= l.nmeas; ++i, at += l.nbytes) {
      Measurement m;
      decodeMeasurement(data + at, l.nbytes == 8, l, m);
      // Only the first requested block is flagged as the first, as timedByLibrary's loop does for
      // scan == first.
      TimedMeasurement t = timeMeasurement(tracker, i, scan == first, m.traw);
      out.push_back({scan, i, t.nsec, m.ibyte, rangeOf(l, m), angleOf(l, m), m.traw, t.tacc, t.thr});
    }
  }
  return out;
}

// Reads a field as a double and fails the test unless strtod consumed the whole text. On failure
// it still returns the parsed prefix so the caller can go on.
double number(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a number: " << text;
  return v;
}

// Compares object representations, not values: unlike ==, it tells -0.0 from 0.0, so a sign or
// rounding difference in the last bit is caught.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ScanExport, EveryLineAgreesWithTheListingAndTheTimeIsTheTrackersBitForBit) {
  struct Case {
    const char* name;
    Args generator;
    bool header;
    int32_t first, last;
    const char* minutes;  // the dialogue's minutes
    const char* start;    // the same start for --start
  } cases[] = {
      {"glitches, jumps and late blocks", {"--seconds", "6", "--glitch-rate", "0.002", "--jump", "40:0.3",
                                           "--jump", "130:-0.2", "--late", "90:0.05", "--late", "170:0.4"},
       true, 1, 240, "30", "10:30"},
      {"later blocks, minutes with a fraction", {"--seconds", "5", "--glitch-rate", "0.01", "--jump", "100:0.5",
                                                 "--seed", "7"},
       true, 41, 199, "07.25", "10:07:15"},
      {"no header", {"--seconds", "3", "--no-header", "--glitch-rate", "0.005", "--late", "30:0.2"}, false, 1, 120,
       "59.1", "10:59:06"},
      {"5-byte records", {"--seconds", "2", "--nbytes", "5"}, true, 3, 80, "00", "10:00"},
  };
  // For each recording, scanlist is run first through its dialogue, and then scanexport is run on
  // the same bytes with the same start and scan range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args gen = c.generator;
    std::string bytes = generateRecording(gen);
    std::string lheader = c.header ? "t" : "f";
    RunSpec job;
    job.files = {{"rec.bin", bytes}};
    // The dialogue answers are the file name, then hour 10, the minutes, the first and last scan,
    // 't', and 't' or 'f' for the header.
    job.input = "rec.bin\n10 " + std::string(c.minutes) + " " + std::to_string(c.first) + " " +
                std::to_string(c.last) + " t " + lheader + "\n";
    RunResult listing = runScanlist(job);
    ASSERT_EQ(listing.status, 0) << listing.err;

    std::string dir = makeTempDir();
    writeFile(dir + "/rec.bin", bytes);
    // --start is the same moment written as a time of day: "07.25" minutes is 7 min 15 s, so it is
    // "10:07:15". The columns are ordered so that fields 0 to 7 map onto the listing's fields and
    // field 8 is the accepted time.
    ProgramResult ex = runProgram(kExport, {"--start", c.start, "--scans",
                                            std::to_string(c.first) + ":" + std::to_string(c.last), "--header",
                                            c.header ? "yes" : "no", "--columns",
                                            "scan,index,range,byte,angle,nsec,traw,thr,time", "rec.bin"},
                                  dir);
    removeTree(dir);
    ASSERT_EQ(ex.status, 0) << ex.err;
    // Start in hours, formed the way the dialogue's answers give it: 10 + minutes/60. For "30"
    // that is 10.5.
    double t0 = std::strtod(c.minutes, nullptr) * (1.0 / 60.0) + 10;
    std::vector<Timed> expected = timedByLibrary(bytes, c.header, t0, c.first, c.last);
    // The final newline leaves no empty item, so lines.size() is the number of exported
    // measurements.
    std::vector<std::string> lines = split(ex.out, '\n');
    // Listing lines are 61 bytes: fields of 7+4+9+4+9+6+9+11 = 59 characters plus CR LF. So the
    // export must have exactly one line per listing line.
    ASSERT_EQ(lines.size() * 61, listing.listing.size());
    ASSERT_EQ(lines.size(), expected.size());
    int64_t replaced = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::vector<std::string> f = split(lines[k], ',');
      ASSERT_EQ(f.size(), 9u) << lines[k];
      // The listing line without its CR LF.
      std::string want = listing.listing.substr(k * 61, 59);
      // Renders the exported full-precision numbers with the reference renderer at the listing's
      // field widths. A match shows the export's text reads back to values that round the same way
      // as the listing's.
      std::string got = reference::integerField(7, std::stoi(f[0])) + reference::integerField(4, std::stoi(f[1])) +
                        reference::fixed64(9, 3, number(f[2])) + reference::integerField(4, std::stoi(f[3])) +
                        reference::fixed64(9, 3, number(f[4])) + reference::integerField(6, std::stoi(f[5])) +
                        reference::fixed64(9, 5, number(f[6])) + reference::fixed64(11, 7, number(f[7]));
      ASSERT_EQ(got, want) << "line " << k + 1 << ": " << lines[k];
      const Timed& e = expected[k];
      // Field 8 is the "time" column, the accepted time; field 7 is thr.
      double tacc = number(f[8]), thr = number(f[7]);
      ASSERT_TRUE(sameBits(tacc, e.tacc)) << "line " << k + 1 << ": " << f[8];
      ASSERT_TRUE(sameBits(thr, e.thr)) << "line " << k + 1 << ": " << f[7];
      ASSERT_TRUE(sameBits(number(f[2]), e.range) && sameBits(number(f[4]), e.angle) &&
                  sameBits(number(f[6]), e.traw))
          << "line " << k + 1;
      // Counts measurements whose accepted time differs from the raw timer value, meaning the
      // tracker put its prediction in place.
      if (!sameBits(e.tacc, e.traw)) ++replaced;
    }
    // The recordings with timer trouble do put predictions in place.
    if (std::string(c.name) != "5-byte records") {
      // Glitches, jumps or late blocks in the first three recordings must trigger at least one
      // replacement; the plain 5-byte recording is excluded from this check.
      EXPECT_GT(replaced, 0);
    }
  }
}

TEST(ScanExport, TimeRangeSelectsExactlyTheMeasurementsInIt) {
  std::string dir = makeTempDir();
  // A 4-second recording with timer glitches and a backward jump at 60, so elapsed time is not
  // just a count of measurements.
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "4", "--glitch-rate", "0.01", "--jump", "60:-0.3"}));
  // Column order fixes the indices used below: f[2] is elapsed seconds and f[3] is daysec.
  Args base = {"--start", "10:30:15.5", "--columns", "scan,index,elapsed,daysec,clock", "rec.bin"};
  ProgramResult all = runProgram(kExport, base, dir);
  ASSERT_EQ(all.status, 0) << all.err;
  std::vector<std::string> lines = split(all.out, '\n');
  struct Bound {
    const char* from;  // "" for none
    const char* to;
  } bounds[] = {
      {"1.5", "2.25"}, {"0.42", ""}, {"", "1"}, {"2.9", "2.9"}, {"10:30:17", "10:30:18.125"}, {"1", "10:30:18"},
      // The time of day of one measurement: it is in [from, ...) and not in [..., to).
      {"", ""}};
  // The last case takes a measurement's own texts as bounds.
  std::vector<std::string> mid = split(lines[lines.size() / 2], ',');
  // Each bound pair is applied to the full export's lines to build the expected selection, which
  // the filtered run must reproduce exactly.
  for (const Bound& b : bounds) {
    std::string from = b.from, to = b.to;
    // The empty-empty case takes the middle line's elapsed text as `from` and the next line's as
    // `to`. The range then starts exactly at one measurement's own value, and the result checks
    // how the program treats a bound equal to an exported time.
    if (from.empty() && to.empty()) from = mid[2], to = split(lines[lines.size() / 2 + 1], ',')[2];
    SCOPED_TRACE(from + " .. " + to);
    Args args = base;
    if (!from.empty()) args.insert(args.begin(), {"--from-time", from});
    if (!to.empty()) args.insert(args.begin(), {"--to-time", to});
    ProgramResult part = runProgram(kExport, args, dir);
    ASSERT_EQ(part.status, 0) << part.err;
    // Returns (measurement value, bound value). A bound without a colon is seconds and compares
    // with elapsed. One with a colon is HH:MM:SS and compares with daysec: "10:30:18.125" gives
    // 36000 + 1800 + 18.125 = 37818.125.
    auto bound = [](const std::string& t, const std::vector<std::string>& f) {
      // A time of day HH:MM:SS.s compares with daysec, seconds with elapsed.
      if (t.find(':') == std::string::npos) return std::make_pair(number(f[2]), std::strtod(t.c_str(), nullptr));
      double s = std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 + std::strtod(t.c_str() + 6, nullptr);
      return std::make_pair(number(f[3]), s);
    };
    std::string want;
    for (const std::string& line : lines) {
      std::vector<std::string> f = split(line, ',');
      bool in = true;
      // `from` is inclusive and `to` exclusive, so {"2.9", "2.9"} selects nothing.
      if (!from.empty()) in = in && bound(from, f).first >= bound(from, f).second;
      if (!to.empty()) in = in && bound(to, f).first < bound(to, f).second;
      if (in) want += line + "\n";
    }
    EXPECT_EQ(part.out, want);
    // Only bounds that differ must select something; equal bounds are expected to give an empty
    // export.
    if (from != to) {
      EXPECT_NE(want, "");
    }
    // An empty range is said, not left to be found in an empty file.
    EXPECT_EQ(part.err.find("no measurement lies in the time range") != std::string::npos, want.empty()) << part.err;
  }
  removeTree(dir);
}

// A block of three example records: the second timer value is off its
// prediction and replaced by it, the third is taken as it is.
TEST(ScanExport, WholeOutputsOfASmallRecording) {
  std::string dir = makeTempDir();
  // Header for 8-byte records and 3 measurements per scan, then two blocks each holding three
  // example records (3 × 8 = 24 record bytes per block).
  writeFile(dir + "/rec.bin", header(8, 3) + blocks(2, 3, kExampleRecord, 24));
  // Each case pairs the options with the exact standard output they must give. In the second,
  // 23:59:59.75 is 86399.75 s, and adding elapsed 0.49999999 gives daysec 86400.25. So clock wraps
  // to 00:00:00.250 while thr goes past 24: 24 + 0.25/3600 ≈ 24.0000694.
  struct Case {
    Args args;
    std::string out;
  } cases[] = {
      {{"--start", "10:00", "--scans", "1:1"},
       "1,1,80.0000037997961,-2,46.89999895170331,0,0.4999999873689376,10.000138888885381\n"
       "1,2,80.0000037997961,-2,46.89999895170331,0,0.5020833207022709,10.000139467589085\n"
       "1,3,80.0000037997961,-2,46.89999895170331,0,0.4999999873689376,10.000138888885381\n"},
      {{"--start", "23:59:59.75", "--scans", "2:end", "--header-line", "--format", "tsv", "--crlf", "--columns",
        "scan,index,traw,time,elapsed,daysec,clock,thr", "--decimals", "traw=5,thr=7,clock=3"},
       "scan\tindex\ttraw_s\ttime_s\telapsed_s\tdaysec_s\tclock\tthr_h\r\n"
       "2\t1\t0.50000\t0.4999999873689376\t0.4999999873689376\t86400.24999998737\t00:00:00.250\t24.0000694\r\n"
       "2\t2\t0.50000\t0.5020833207022709\t0.5020833207022709\t86400.25208332071\t00:00:00.252\t24.0000700\r\n"
       "2\t3\t0.50000\t0.4999999873689376\t0.4999999873689376\t86400.24999998737\t00:00:00.250\t24.0000694\r\n"},
      {{"--format", "blank", "--columns", "index,range,angle,byte", "--decimals", "2", "--scans", "1:1"},
       "1 80.00 46.90 -2\n2 80.00 46.90 -2\n3 80.00 46.90 -2\n"},
  };
  // Every case must exit 0 with nothing on standard error.
  for (const Case& c : cases) {
    Args args = c.args;
    args.push_back("rec.bin");
    ProgramResult r = runProgram(kExport, args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(visible(r.out), visible(c.out));
    EXPECT_EQ(r.err, "");
  }
  removeTree(dir);
}

// Every column kind keeps one table of its texts, however often the list
// names it: a thousand time columns cost what one does, and each repeat
// writes the same text as the first.
TEST(ScanExport, AColumnNamedAThousandTimesKeepsMemorySmall) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "1"}));
  std::string columns = "scan,index";
  // 250 repeats of four columns after scan and index give 2 + 1000 = 1002 fields per line.
  for (int k = 0; k < 250; ++k) columns += ",time,traw,range,angle";
  ProgramResult r = runProgram(kExport, {"--scans", "1:2", "--columns", columns, "rec.bin"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = split(r.out, '\n');
  // Scans 1 and 2 of the default layout: 2 × 208 lines.
  EXPECT_EQ(lines.size(), 2u * 208u);
  for (const std::string& line : lines) {
    std::vector<std::string> f = split(line, ',');
    ASSERT_EQ(f.size(), 1002u) << line;
    // Fields 2 to 5 are the first group, so from field 6 on each field must equal the one four
    // places before it: every repeat writes the same text.
    for (std::size_t k = 6; k < f.size(); ++k) ASSERT_EQ(f[k], f[k - 4]) << line;
  }
  // As in the bomb test of scaninfo: this process's pages up to the exec
  // count too; beyond them, a few megabytes.
  struct rusage self {};
  // ru_maxrss of the test process itself, in kilobytes on Linux, is added to the allowance because
  // a forked child's peak includes the pages it shared before exec.
  getrusage(RUSAGE_SELF, &self);
  // The export's peak resident size may exceed the test process's by at most 40 × 1024 kB, that is
  // 40 MiB.
  EXPECT_LT(r.maxRssKb, std::max<long>(self.ru_maxrss, 0) + 40 * 1024) << "kB";
  removeTree(dir);
}

// Each bad command line must exit 2 with nothing on standard output and a message on standard
// error that starts with "scanexport: ", contains the case's text, and includes the usage text.
TEST(ScanExport, UsageErrorsExitWithStatus2) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", header(8, 3) + blocks(2, 3, kExampleRecord, 24));
  // A recording name containing a tab, for the last case: a "file" column cannot be written into
  // tab-separated output.
  writeFile(dir + "/a\tb.bin", header(8, 3) + blocks(2, 3, kExampleRecord, 24));
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{}, "no recording given"},
      {{"rec.bin", "rec.bin"}, "one recording at a time"},
      {{"--bogus", "rec.bin"}, "unknown option '--bogus'"},
      {{"--scans", "0:5", "rec.bin"}, "numbered from 1"},
      {{"--scans", "5:3", "rec.bin"}, "LAST is not below FIRST"},
      {{"--scans", "5", "rec.bin"}, "FIRST:LAST or FIRST:end"},
      {{"--scans", "1:-4", "rec.bin"}, "FIRST:LAST or FIRST:end"},
      {{"--header", "maybe", "rec.bin"}, "yes, no or auto"},
      {{"--format", "xml", "rec.bin"}, "csv, tsv or blank"},
      {{"--columns", "scan,bogus", "rec.bin"}, "unknown column 'bogus'"},
      {{"--columns", "scan,,index", "rec.bin"}, "an empty column name"},
      {{"--columns", "index", "--decimals", "index=3", "rec.bin"}, "'index' has no decimals"},
      {{"--columns", "range", "--decimals", "range=18", "rec.bin"}, "0 to 17"},
      {{"--columns", "range", "--decimals", "thr=2", "rec.bin"}, "not among the columns"},
      {{"--columns", "range", "--decimals", "range:2", "rec.bin"}, "not NAME=N"},
      {{"--start", "24:00", "rec.bin"}, "--start: '24:00' is not a time of day"},
      {{"--start", "10:60", "rec.bin"}, "--start: '10:60' is not a time of day"},
      {{"--start", "10:30:5", "rec.bin"}, "--start: '10:30:5' is not a time"},
      {{"--start", "10:30.5", "rec.bin"}, "--start: '10:30.5' is not a time"},
      {{"--start", "-1:30", "rec.bin"}, "--start: '-1:30' is not a time"},
      {{"rec.bin"}, "column 'thr' needs --start"},
      {{"--columns", "scan", "--from-time", "10:30", "rec.bin"}, "needs --start"},
      {{"--columns", "scan", "--to-time", "-3", "rec.bin"}, "--to-time: '-3' is neither seconds"},
      {{"--columns", "scan", "--from-time", "1e3", "rec.bin"}, "--from-time: '1e3' is neither seconds"},
      {{"--start", "10:00", "--columns", "scan", "--from-time", "25:00", "rec.bin"}, "--from-time: '25:00' is not a time of day"},
      {{"--columns", "scan", "-o"}, "-o needs a value"},
      {{"--columns", "scan", "-"}, "must be a file"},
      {{"--columns", "file,scan", "--format", "tsv", "a\tb.bin"}, "cannot carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramResult r = runProgram(kExport, c.args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // rfind at position 0 returns 0 only when the text starts with the prefix.
    EXPECT_EQ(r.err.rfind("scanexport: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: scanexport"), std::string::npos) << r.err;
  }
  // Help and version exit 0 on standard output. The help text must mention --from-time, and the
  // version must start with "scanexport ".
  for (const char* opt : {"--help", "-h", "--version"}) {
    ProgramResult r = runProgram(kExport, {opt}, dir);
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string(opt) == "--version" ? "scanexport " : "--from-time"), std::string::npos);
  }
  removeTree(dir);
}

// A failure leaves the output's name as it was and no file beside it.
TEST(ScanExport, FailuresLeaveTheOutputAsItWas) {
  std::string dir = makeTempDir();
  std::string rec = header(8, 3) + blocks(3, 3, kExampleRecord, 24);
  writeFile(dir + "/rec.bin", rec);
  // The last 5 bytes are dropped. A block is 2 + 3 × 8 = 26 bytes, so block 3 keeps two whole
  // records and 3 bytes of its third.
  writeFile(dir + "/cut.bin", rec.substr(0, rec.size() - 5));
  // The header declares 6-byte records, with 3 × 6 = 18 record bytes per block.
  writeFile(dir + "/nbytes.bin", header(6, 3) + blocks(3, 3, kExampleRecord, 18));
  mkdir((dir + "/sub").c_str(), 0755);
  mkfifo((dir + "/fifo").c_str(), 0644);
  struct Case {
    Args args;
    const char* file;  // named in the message
    const char* message;
  } cases[] = {
      {{"missing.bin"}, "missing.bin", "no such file"},
      {{"sub"}, "sub", "a directory"},
      {{"fifo"}, "fifo", "not a regular file"},
      {{"/dev/zero"}, "/dev/zero", "not a regular file"},
      {{"--scans", "2:4", "rec.bin"}, "rec.bin", "no scan block 4 (it has 3 whole ones)"},
      {{"--scans", "7:end", "rec.bin"}, "rec.bin", "no scan block 7"},
      {{"--scans", "1:3", "cut.bin"}, "cut.bin", "ends inside scan block 3"},
      {{"nbytes.bin", "--header", "yes"}, "nbytes.bin", "6 bytes per measurement record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // out.csv is reset before each case so every check sees the same former contents.
    writeFile(dir + "/out.csv", "former\n");
    Args args = c.args;
    // The -o output and columns are prepended, leaving each case's own arguments after them.
    args.insert(args.begin(), {"--columns", "scan,index,time", "-o", "out.csv"});
    ProgramResult r = runProgram(kExport, args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("scanexport: ") + c.file + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir + "/out.csv"), "former\n");
    // The temporary file written beside the output must not remain after a failure.
    EXPECT_NE(access((dir + "/.out.csv.1.part").c_str(), F_OK), 0);
    // A plain recording's failures are found before a line goes out, to
    // standard output too.
    args.erase(args.begin() + 2, args.begin() + 4);
    ProgramResult toStdout = runProgram(kExport, args, dir);
    EXPECT_EQ(toStdout.status, 1);
    // These failures must be found before any line is written, since standard output cannot be
    // taken back.
    EXPECT_EQ(toStdout.out, "");
  }
  // Outputs that are not replaced, whatever the recording.
  struct Refused {
    const char* output;
    const char* message;
  } refused[] = {{"rec.bin", "this is the recording itself"}, {"sub", "a directory"}, {"fifo", "not a regular file"}};
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.output);
    ProgramResult r = runProgram(kExport, {"--columns", "scan", "-o", c.output, "rec.bin"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("scanexport: ") + c.output + ": " + c.message), std::string::npos) << r.err;
  }
  // The recording named as output is left byte for byte as it was.
  EXPECT_EQ(readFile(dir + "/rec.bin"), rec);
  // A file cut short exported to its end: its whole records, and a warning.
  ProgramResult cut = runProgram(kExport, {"--columns", "scan,index", "-o", "out.csv", "cut.bin"}, dir);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(readFile(dir + "/out.csv"), "1,1\n1,2\n1,3\n2,1\n2,2\n2,3\n3,1\n3,2\n");
  EXPECT_NE(cut.err.find("cut.bin: warning: the recording ends inside scan block 3: 2 of its 3 records exported"),
            std::string::npos)
      << cut.err;
  removeTree(dir);
}

// Started without standard output and error: the recording and the file
// being written take no descriptor of theirs, so the warning about the block
// cut short goes nowhere rather than into the export.
TEST(ScanExport, ClosedStandardStreamsGetNothingOfTheExport) {
  std::string dir = makeTempDir();
  // Two whole blocks plus 12 bytes: a 2-byte prefix and 10 record bytes, so block 3 has one whole
  // 8-byte record. That is why the expected output ends with "3,1".
  writeFile(dir + "/cut.bin", header(8, 3) + blocks(2, 3, kExampleRecord, 24) + std::string(12, '\0'));
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // With descriptors 1 and 2 closed, the next files the export opens could receive those
    // numbers. The expected out.csv holding only data lines shows the warning did not land in it.
    close(1);
    close(2);
    execl(kExport.c_str(), kExport.c_str(), "--columns", "scan,index", "-o", "out.csv", "cut.bin",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(dir + "/out.csv"), "1,1\n1,2\n1,3\n2,1\n2,2\n2,3\n3,1\n");
  removeTree(dir);
}

// An output name that is a symbolic link: the file it leads to is replaced
// and the link stays; a link to nothing is refused and left as it is.
TEST(ScanExport, AnOutputLinkIsFollowedAndKept) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", header(8, 3) + blocks(1, 3, kExampleRecord, 24));
  mkdir((dir + "/data").c_str(), 0755);
  writeFile(dir + "/data/out.csv", "former\n");
  ASSERT_EQ(symlink("data/out.csv", (dir + "/link.csv").c_str()), 0);
  // A chain: chain.csv leads to link.csv, which leads to data/out.csv.
  ASSERT_EQ(symlink("link.csv", (dir + "/chain.csv").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.csv", (dir + "/dangling.csv").c_str()), 0);
  auto isLink = [&](const char* name) {
    struct stat st;
    return lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  ProgramResult r = runProgram(kExport, {"--columns", "scan,index", "-o", "chain.csv", "rec.bin"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // The final target is replaced with the export while both link names stay links.
  EXPECT_EQ(readFile(dir + "/data/out.csv"), "1,1\n1,2\n1,3\n");
  EXPECT_TRUE(isLink("chain.csv") && isLink("link.csv"));
  r = runProgram(kExport, {"--columns", "scan,index", "-o", "dangling.csv", "rec.bin"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "scanexport: dangling.csv: a symbolic link to nothing, so it is not followed; give the file's own name\n");
  EXPECT_TRUE(isLink("dangling.csv"));
  // The dangling link's target is not created.
  EXPECT_NE(access((dir + "/nowhere.csv").c_str(), F_OK), 0);
  // No temporary file may remain, whether beside the resolved target in data/, beside the link
  // chain, or beside the dangling name.
  for (const char* part : {"/data/.out.csv.1.part", "/.chain.csv.1.part", "/.dangling.csv.1.part"})
    EXPECT_NE(access((dir + part).c_str(), F_OK), 0) << part;
  removeTree(dir);
}

TEST(ScanExport, AFullDiskFailsTheExportAndLeavesTheFormerFile) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "20"}));
  RunResult r;
  // The runs happen inside their own mount namespace so a small tmpfs can be mounted;
  // runWithOwnMounts returns false where that is not possible, and the test is then skipped.
  bool ran = runWithOwnMounts(
      [&] {
        RunResult run;
        std::string disk = makeTempDir();
        // A 4 MiB tmpfs holds the output; on mount failure the default RunResult is returned.
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) return run;
        writeFile(disk + "/out.csv", "former\n");
        ProgramResult p = runProgram(kExport, {"--columns", "scan,index,range", "-o", disk + "/out.csv", "rec.bin"}, dir);
        run.status = p.status;
        run.err = p.err;
        run.listing = readFile(disk + "/out.csv");
        // listingExists is reused to record whether the temporary file is still on the small disk.
        run.listingExists = access((disk + "/.out.csv.1.part").c_str(), F_OK) == 0;
        // A lazy detach, so the unmount succeeds even if something still holds the mount.
        umount2(disk.c_str(), MNT_DETACH);
        removeTree(disk);
        return run;
      },
      r);
  removeTree(dir);
  if (!ran) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.csv: write failed: No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.listing, "former\n");
  EXPECT_FALSE(r.listingExists) << "the part file was left";
}

// Standard output sent to a file on a disk that fills, or past the process's
// file size limit: the file keeps whole lines of the export only, after what
// it held before when appended to.
TEST(ScanExport, AFullDiskUnderStandardOutputLeavesWholeLines) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "20"}));
  Args args = {"--columns", "scan,index,range", "-o", "-", "rec.bin"};
  // The complete export to standard output, used as the reference that each cut-off file must be a
  // prefix of.
  std::string whole = runProgram(kExport, args, dir).out;
  struct Case {
    const char* name;
    int flags;
    std::string former;
    rlim_t fileLimit;  // RLIM_INFINITY: the disk fills
    const char* reason;
  };
  const Case cases[] = {
      {"truncated", O_TRUNC, "", RLIM_INFINITY, "No space left on device"},
      {"appended", O_APPEND, "former\n", RLIM_INFINITY, "No space left on device"},
      {"size limit", O_APPEND, "former\n", 1 << 20, "File too large"},
  };
  for (const Case& c : cases) {
    RunResult r;
    bool ran = runWithOwnMounts(
        [&] {
          RunResult run;
          std::string disk = makeTempDir();
          // 1 MiB of disk when the disk is what fills; 8 MiB when the 1 MiB (1 << 20) file size
          // limit is meant to stop the writes first.
          const char* size = c.fileLimit == RLIM_INFINITY ? "size=1m" : "size=8m";
          if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size) != 0) return run;
          writeFile(disk + "/out.csv", c.former);
          pid_t pid = fork();
          if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            // The output is opened by the child as the shell would for '>' (O_TRUNC) or '>>'
            // (O_APPEND).
            int out = open((disk + "/out.csv").c_str(), O_WRONLY | c.flags);
            int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            // RLIMIT_FSIZE caps the file size for the exec'd export; writes past it fail with
            // "File too large".
            struct rlimit limit = {c.fileLimit, c.fileLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            std::vector<char*> argv = {const_cast<char*>(kExport.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kExport.c_str(), argv.data());
            _exit(127);
          }
          int status = 0;
          waitpid(pid, &status, 0);
          // Exit status as a shell reports it: the exit code, or 128 plus the number of the signal
          // that ended the process.
          run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          run.err = readFile(dir + "/err.txt");
          run.listing = readFile(disk + "/out.csv");
          umount2(disk.c_str(), MNT_DETACH);
          removeTree(disk);
          return run;
        },
        r);
    if (!ran) GTEST_SKIP() << "no mount namespace here";
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(std::string("scanexport: standard output: write failed: ") + c.reason, 0), 0u) << r.err;
    // More than 100000 exported bytes past the former contents must have been written before the
    // failure.
    ASSERT_GT(r.listing.size(), c.former.size() + 100000);
    EXPECT_EQ(r.listing.compare(0, c.former.size(), c.former), 0);
    std::string exported = r.listing.substr(c.former.size());
    // The export must end on a newline, so no line is left cut in two.
    EXPECT_EQ(exported.back(), '\n') << "a line cut in two";
    // What was written must be exactly the start of the complete export.
    EXPECT_EQ(whole.compare(0, exported.size(), exported), 0);
  }
  removeTree(dir);
}

// SIGTERM while the file beside the output is being written: it is removed,
// the output's name keeps the former file, the status tells the signal.
TEST(ScanExport, AnInterruptRemovesThePartWritten) {
  std::string dir = makeTempDir();
  // A 120-second recording gives an export long enough to be caught while still writing.
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "120"}));
  writeFile(dir + "/out.csv", "former\n");
  // Name of the temporary file written beside out.csv.
  std::string part = dir + "/.out.csv.1.part";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    execl(kExport.c_str(), kExport.c_str(), "--start", "10:00", "--columns", "scan,index,thr,daysec,clock", "-o",
          "out.csv", "rec.bin", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat st;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the temporary file exceeds 1 MiB, or 20 seconds pass, so SIGTERM arrives
  // mid-write.
  while (!(stat(part.c_str(), &st) == 0 && st.st_size > (1 << 20)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(stat(part.c_str(), &st), 0) << "the export ended before it could be interrupted";
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // The export must catch SIGTERM and exit with 128 + SIGTERM, not be killed by it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_NE(access(part.c_str(), F_OK), 0) << "the part file was left";
  EXPECT_EQ(readFile(dir + "/out.csv"), "former\n");
  removeTree(dir);
}

// SIGTERM while the export waits for a reader that lags: the reader gets
// whole lines only, the start of the whole export.
TEST(ScanExport, AnInterruptWhileAPipeIsFullLeavesItsReaderWholeLines) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "120"}));
  auto start = [&](int out) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int null = open("/dev/null", O_RDWR);
      dup2(out, 1);
      dup2(null, 2);
      execl(kExport.c_str(), kExport.c_str(), "--start", "10:00", "-o", "-", "rec.bin", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  // A complete run into a file first gives the reference output.
  int whole = open((dir + "/whole.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int status = 0;
  waitpid(start(whole), &status, 0);
  close(whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  pid_t pid = start(lines[1]);
  // The parent's copy of the write end is closed so reads see end of file once the child is gone.
  close(lines[1]);
  int queued = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // FIONREAD reports the bytes queued in the pipe; polling stops at 60000 bytes, near a 64 KiB
  // pipe's capacity, or after 20 seconds.
  while (ioctl(lines[0], FIONREAD, &queued) == 0 && queued < 60000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting for room by now
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  std::string out;
  char buf[65536];
  // Drains everything the export wrote before it exited.
  for (ssize_t n; (n = read(lines[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(lines[0]);
  ASSERT_GE(out.size(), 60000u);
  EXPECT_EQ(out.back(), '\n') << "a line cut in two";
  // What the reader got must be a prefix of the complete export.
  EXPECT_EQ(readFile(dir + "/whole.csv").compare(0, out.size(), out), 0);
  removeTree(dir);
}

// The recording is cut shorter while the export waits for its reader, after
// its first few megabytes were read: the blocks it counted on are gone, and
// that is a failure, not an export that ends early.
TEST(ScanExport, ARecordingCutShorterWhileReadFailsTheExport) {
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", generateRecording({"--seconds", "120"}));
  int lines[2];
  ASSERT_EQ(pipe(lines), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(lines[1], 1);
    dup2(err, 2);
    // The child closes its read end so only the parent reads from the pipe.
    close(lines[0]);
    execl(kExport.c_str(), kExport.c_str(), "--columns", "scan,index,range", "rec.bin", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(lines[1]);
  // A full pipe: the export waits to write the lines of the bytes it read first.
  int queued = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ioctl(lines[0], FIONREAD, &queued) == 0 && queued < 60000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(queued, 60000);  // whole lines up to a pipe's 64 KiB
  // Cuts the file to 47 header bytes plus 3000 whole blocks of 1666 bytes (2 + 208 × 8) while the
  // export is blocked on the full pipe.
  ASSERT_EQ(truncate((dir + "/rec.bin").c_str(), 47 + 1666 * 3000), 0);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(lines[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(lines[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // 7996847 = 47 + 1666 × 4800: the size at open, with 4800 whole blocks.
  EXPECT_EQ(readFile(dir + "/err.txt"),
            "scanexport: rec.bin: the recording got shorter while it was read (it had 7996847 bytes when opened)\n");
  removeTree(dir);
}

TEST(ScanExport, CompressedRecordingsExportAsThePlainOne) {
  std::string bytes = generateRecording({"--seconds", "3", "--glitch-rate", "0.01"});
  std::string dir = makeTempDir();
  writeFile(dir + "/rec.bin", bytes);
  Args args = {"--start", "10:00", "--columns", "scan,index,range,time,thr"};
  Args plainArgs = args;
  plainArgs.push_back("rec.bin");
  ProgramResult plain = runProgram(kExport, plainArgs, dir);
  ASSERT_EQ(plain.status, 0);
  // Each compressor runs only if its tool is found on the system.
  for (const char* command : {"zstd -q -c", "gzip -c", "xz -c"}) {
    std::string tool = split(command, ' ')[0];
    if (!haveCommand(tool)) continue;
    SCOPED_TRACE(tool);
    std::string packed = compressWith(command, bytes);
    writeFile(dir + "/rec.packed", packed);
    // Both automatic header detection and an explicit "yes" must read the compressed stream.
    for (const char* header : {"auto", "yes"}) {
      Args a = args;
      a.insert(a.end(), {"--header", header, "rec.packed"});
      ProgramResult r = runProgram(kExport, a, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      // The == inside EXPECT_TRUE reports only the message on failure, not two whole outputs.
      EXPECT_TRUE(r.out == plain.out) << "differs from the plain recording's export";
    }
    // Cut short: a failure, not an export that looks whole.
    writeFile(dir + "/cut.packed", packed.substr(0, packed.size() / 2));
    Args a = args;
    a.insert(a.end(), {"-o", "out.csv", "cut.packed"});
    ProgramResult r = runProgram(kExport, a, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cut.packed: the " + std::string(tool == "zstd" ? "zstd" : tool == "gzip" ? "gzip" : "xz")),
              std::string::npos)
        << r.err;
    // out.csv was never created in this directory, so it must still not exist after the failure.
    EXPECT_NE(access((dir + "/out.csv").c_str(), F_OK), 0);
  }
  // A recording without header whose filler happens to begin with a
  // format's magic is read as the plain recording it is; data that is
  // neither is refused.
  std::string plainBytes = generateRecording({"--seconds", "1", "--no-header"});
  // The explicit length 6 keeps the embedded NUL, which would otherwise end the string literal.
  for (const std::string& magic : {std::string("\x28\xb5\x2f\xfd"), std::string("\x1f\x8b\x08"),
                                  std::string("\xfd" "7zXZ\x00", 6)}) {
    std::string bytes = plainBytes;
    // Overwrites the start of the header-less recording's leading filler with the format's magic
    // bytes.
    bytes.replace(0, magic.size(), magic);
    writeFile(dir + "/magic.bin", bytes);
    // The magic followed by 5000 zero bytes, which decodes neither as compressed data nor as a
    // plain recording.
    writeFile(dir + "/junk.bin", magic + std::string(5000, '\0'));
    ProgramResult p = runProgram(kExport, {"--columns", "scan,index,time", "--header", "no", "magic.bin"}, dir);
    writeFile(dir + "/plain.bin", plainBytes);
    ProgramResult q = runProgram(kExport, {"--columns", "scan,index,time", "--header", "no", "plain.bin"}, dir);
    EXPECT_EQ(p.status, 0) << p.err;
    // The doctored file must export exactly as the unmodified one, and that output must not be
    // empty.
    EXPECT_TRUE(p.out == q.out && !q.out.empty());
    EXPECT_NE(p.err.find("data, which it is not: read as a plain recording"), std::string::npos) << p.err;
    // Junk data must fail with status 1 and a message naming the file.
    ProgramResult j = runProgram(kExport, {"--columns", "scan", "junk.bin"}, dir);
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.err.find("scanexport: junk.bin: "), std::string::npos) << j.err;
  }
  removeTree(dir);
}

}  // namespace
