// scaninfo against the conversion itself: for generated recordings, the
// block count it reports is the lastscan with which scanlist converts every
// whole block and ends with the summary, and the faults it counts are the
// ones the generator injected and scanlist meets.  Then the header judgement
// on files built byte by byte, the timer trouble on timers set value by value,
// and the command line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "inspect.h"
#include "recordings.h"
#include "report.h"
#include "start_time.h"

namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// Path of the scaninfo program, fixed at build time; SetUp stops each fixture test at once when it
// is empty.
const std::string kScaninfo = SCANINFO_BINARY;
// The first line of the VERSION file, without its line end; when the file holds no newline, find
// gives npos and the whole text is kept. Both the JSON "version" field and the --version output
// are compared with it.
const std::string kVersion = [] {
  std::string v = readFile(SCANLIST_SOURCE_DIR "/VERSION");
  return v.substr(0, v.find('\n'));
}();

// Counts overlapping matches, because each search resumes one byte after the last hit: "aa" occurs
// three times in "aaaa".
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
  // Each listing line is 61 bytes: whole seconds at column 33 (6 wide), timer time at 39 (9 wide),
  // thr in hours at 48 (11 wide). A trailing piece shorter than 61 bytes is not read.
  int64_t n = 0;
  for (std::size_t at = 0; at + 61 <= listing.size(); at += 61) {
    int nsec = std::atoi(listing.substr(at + 33, 6).c_str());
    double time = std::atof(listing.substr(at + 39, 9).c_str());
    double thr = std::atof(listing.substr(at + 48, 11).c_str());
    // t0 is the start hour given to scanlist, so (thr - t0) * 3600 is seconds since the start. The
    // 0.002 s bound lies above the 0.36 ms rounding of thr and below the 0.05 s of any replaced
    // value; e.g. thr 10.0001 with t0 10.0 is 0.36 s, which matches nsec 0 and time 0.36.
    if (std::fabs((thr - t0) * 3600 - (nsec + time)) > 0.002) ++n;
  }
  return n;
}

// Records whose 24-bit timer differs between two recordings of one layout.
std::vector<int64_t> differingTimers(const std::string& a, const std::string& b, int64_t first,
                                     int nmeas) {
  // Returns running record indexes (block * nmeas + record, from 0), so a caller can measure the
  // distance between two glitches in records across block boundaries.
  std::vector<int64_t> at;
  // A block is a 2-byte syncseq followed by nmeas 8-byte records: 1666 bytes for nmeas 208.
  int64_t block = 2 + 8 * int64_t{nmeas};
  // Only whole blocks of a are compared; the loop stops before a block that would run past a's
  // end.
  for (int64_t k = 0; first + (k + 1) * block <= static_cast<int64_t>(a.size()); ++k)
    for (int i = 0; i < nmeas; ++i) {
      int64_t r = first + k * block + 2 + 8 * i;
      // The timer is the last three bytes of a record, from byte 5; for block 0, record 0 starts
      // at first + 2, so its timer sits at first + 7 .. first + 9.
      if (a.compare(r + 5, 3, b, r + 5, 3) != 0) at.push_back(k * nmeas + i);
    }
  return at;
}

// Each test gets a fresh temporary directory as the working directory of the programs it runs, and
// loses it in TearDown.
class Scaninfo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kScaninfo.empty()) << "scaninfo was not built (nlohmann-json3-dev missing?)";
    dir = makeTempDir();
  }
  void TearDown() override { removeTree(dir); }

  // Runs scaninfo --json on the given names inside dir. A wrong exit status or output that is not
  // JSON is recorded as a non-fatal failure; parse is told not to throw, so bad output comes back
  // as a discarded value instead of ending the test.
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

// One generated recording and what scaninfo and scanlist must both find in it: layout, whole
// blocks, trailing bytes, and the counts of injected syncseq faults, timer jumps and late blocks.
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

// The cut offsets are built from the layout: a 47-byte header (1674 bytes of filler when
// header-less), then blocks of 1666 bytes (1042 with 5-byte records). Each "--seconds" value
// yields 40 blocks a second, as the rows' block counts show.
TEST_F(Scaninfo, BlockCountIsTheLastscanThatConvertsEverythingAndFaultsMatch) {
  // 2 + 8 * 208 and 2 + 5 * 208. For example, a cut at 47 + 6 * 1666 + 2 + 8 * 5 + 3 leaves 6
  // whole blocks and 2 + 40 + 3 = 45 trailing bytes, as its row says.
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
    // A run of 5-byte records has no timer, so its drift counts as 0; otherwise exactly one
    // warning is expected when the drift reaches half a second or more, and none below that.
    EXPECT_EQ(f["warnings"].size(), std::fabs(drift) >= 0.5 ? 1u : 0u) << f["warnings"].dump();
    // The answer to the header question: t when the file starts with a header, f when it does not.
    const std::string lheader = g.header ? "t" : "f";
    const int64_t n = f["whole_blocks"];
    // The dialogue answers scaninfo proposes: hour and minute left as placeholders, then firstscan
    // 1, lastscan equal to the whole-block count, listing t, and the header answer.
    EXPECT_EQ(f["answer"]["values"], "HR MIN 1 " + std::to_string(n) + " t " + lheader);

    // With N, scanlist converts every whole block and ends with the summary.
    RunSpec job;
    job.files = {{"rec.bin", bytes}};
    // Hour 10 and minute 0 here fix the t0 of 10.0 that replacedLines is given below.
    job.input = "rec.bin\n10 0 1 " + std::to_string(n) + " t " + lheader + "\n";
    RunResult r = runScanlist(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Formatted exactly as scanlist prints it, with a 7-wide count and a CR LF line end, so a
    // count that merely contains n cannot match.
    char count[80];
    std::snprintf(count, sizeof count, "number of scans output on scanlist.out:%7lld\r\n",
                  static_cast<long long>(n));
    EXPECT_NE(r.out.find(count), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("- end of file"), std::string::npos);
    // One 61-byte listing line for every record of every converted block.
    EXPECT_EQ(r.listing.size(), static_cast<std::size_t>(n * g.nmeas * 61));

    // Its faults are the injected ones, and the ones scanlist meets.
    EXPECT_EQ(f["syncseq_mismatches"]["count"], g.syncFaults);
    EXPECT_EQ(occurrences(r.out, "*** warning - syncseq not ok"), g.syncFaults);
    // Timer findings exist only for 8-byte records; for 5-byte ones the "timer" value must be
    // null.
    if (g.nbytes == 8) {
      const json& t = f["timer"];
      EXPECT_EQ(t["jumps"]["count"], g.jumps);
      EXPECT_EQ(t["late_blocks"]["count"], g.lates);
      // The replaced count scaninfo reports must equal the listing lines whose thr no longer
      // follows from their own seconds and timer.
      EXPECT_EQ(t["replaced"]["count"], replacedLines(r.listing, 10.0));
      double thrFirst = std::atof(r.listing.substr(48, 11).c_str());
      // The last line's thr field: 61 - 48 = 13 bytes before the end of the listing.
      double thrLast = std::atof(r.listing.substr(r.listing.size() - 13, 11).c_str());
      // The span with no trouble: blocks 0.025 s apart and records 0.025 / (4 * nmeas) s apart;
      // for 80 blocks of 208 records that is 79 * 0.025 + 207 * 0.025 / 832, about 1.9812 s. The
      // drift is whatever the listing spans beyond it.
      double span = (n - 1) * 0.025 + (g.nmeas - 1) * (0.025 / (4 * g.nmeas));
      EXPECT_NEAR(drift, (thrLast - thrFirst) * 3600 - span, 0.001);
      Args clean;
      // Drops --glitch-rate together with its value, so the regenerated file differs from this one
      // only by glitches, and the timers that differ mark where they are.
      for (std::size_t k = 0; k < g.args.size(); ++k) {
        if (g.args[k] == "--glitch-rate") ++k;
        else clean.push_back(g.args[k]);
      }
      std::vector<int64_t> glitches =
          differingTimers(bytes, generateRecording(clean), g.header ? 47 : 1674, g.nmeas);
      for (std::size_t k = 1; k < glitches.size(); ++k)
        ASSERT_GE(glitches[k] - glitches[k - 1], 4) << "fixture: two glitches too close; choose another seed";
      EXPECT_EQ(t["glitches"]["count"], static_cast<int64_t>(glitches.size()));
      // The "glitches" row must actually inject a useful number of them, or the count check above
      // proves little.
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
  // ctx is the string handed over by the caller; the offset may be anywhere up to its end.
  const std::string& bytes = *static_cast<const std::string*>(ctx);
  // A negative offset or one beyond the end reads nothing, the same as reading at the end.
  if (offset < 0 || offset > static_cast<int64_t>(bytes.size())) return 0;
  // Short reads near the end copy only what remains, as a read from disk would.
  std::size_t got = std::min(n, bytes.size() - static_cast<std::size_t>(offset));
  std::memcpy(buf, bytes.data() + offset, got);
  return static_cast<int64_t>(got);
}

// Runs the inspection without a process or a file: the size given is the string's own, and
// readMemory serves the reads. The const_cast only fits the void* context; readMemory reads
// through it and never writes.
scaninfo::Inspection inspectMemory(const std::string& bytes) {
  scaninfo::Inspection info;
  info.path = "scan.bin";
  scaninfo::inspectBytes(info, static_cast<int64_t>(bytes.size()), readMemory, const_cast<std::string*>(&bytes));
  return info;
}

// A file measured at its full size and then cut shorter while it is read:
// the reads end early, as they do on disk, which is no read error.
TEST(ScaninfoShrinking, AFileCutShorterWhileReadIsToldSo) {
  // A 47-byte header and 3000 blocks, but the declared size stays the whole one while reads come
  // from a shorter prefix.
  const std::string whole = header(8, 208) + blocks(3000, 208, kExampleRecord, 1664);
  // Cuts inside the header, right after 2000 blocks, and one byte short of the end: each must be
  // reported as a shrinking file, not as a read error or a short recording.
  for (std::size_t cut : {std::size_t{20}, std::size_t{47 + 1666 * 2000}, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string left = whole.substr(0, cut);
    scaninfo::Inspection info;
    info.path = "scan.bin";
    scaninfo::inspectBytes(info, static_cast<int64_t>(whole.size()), readMemory, &left);
    EXPECT_FALSE(info.ok);
    EXPECT_EQ(info.error, "the file got shorter while it was read");
  }
}

// True when any text holds what as a substring; false for an empty list.
bool mentions(const std::vector<std::string>& texts, const std::string& what) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(what) != std::string::npos; });
}

// Writes v as two little-endian bytes into a copy of s; 1664 becomes the bytes 0x80 then 0x06, the
// same pair timedRecording puts at each block's start.
std::string put16At(std::string s, std::size_t at, int v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
  return s;
}

TEST(ScaninfoHeader, JudgedFromTheBytes) {
  // The first five bytes of the example record, used as a 5-byte record.
  const std::string five = kExampleRecord.substr(0, 5);
  // 47 header-like bytes, then filler up to byte 1675 where header-less blocks start.
  const std::string headerThenPlain =
      header(8, 208) + std::string(1674 - 47, '\0') + blocks(3, 208, kExampleRecord, 1664);
  // Syncseqs where both layouts expect them.
  std::string both = header(8, 208) + std::string(1674 - 47 + 4 * 1666, '\0');
  // Four syncseqs for each layout: at 47 + k * 1666 after a header and at 1674 + k * 1666 without
  // one; the two sets never overlap because 1674 - 47 is not a multiple of 1666.
  for (int k = 0; k < 4; ++k) {
    both = put16At(both, 47 + k * 1666, 1664);
    both = put16At(both, 1674 + k * 1666, 1664);
  }
  std::string noise;
  // A fixed linear congruential sequence, so the noise and its expected count of 11 blocks are the
  // same on every run; each byte is the top eight bits of the state.
  for (uint32_t x = 12345; noise.size() < 20000;) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  // The third argument makes a header that is later expected to be reported with angleid 5.
  std::string oddHeader = header(8, 208, 5);
  oddHeader[1] = 1;  // header-bytes value 65839

  // One built file and the judgement scaninfo must reach on it.
  struct Row {
    const char* what;
    std::string bytes;
    bool hasHeader;
    int64_t blocks;
    const char* answer;   // "" when none
    const char* warning;  // "" for none
    // Matched as a substring of otherAnswer; an empty one matches any text.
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
  // Every row must inspect without error; the judgement is in the header choice, the block count,
  // the proposed answer and the warnings.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    scaninfo::Inspection info = inspectMemory(r.bytes);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.hasHeader, r.hasHeader);
    EXPECT_EQ(info.wholeBlocks, r.blocks);
    EXPECT_EQ(scaninfo::answerValues(info), r.answer);
    // An empty expected warning means no warnings at all, not just a missing match.
    if (*r.warning)
      EXPECT_TRUE(mentions(info.warnings, r.warning)) << ::testing::PrintToString(info.warnings);
    else
      EXPECT_EQ(info.warnings, std::vector<std::string>{});
    // find of an empty string returns 0, so rows with "" here check nothing about the other
    // answer.
    EXPECT_NE(info.otherAnswer.find(r.other), std::string::npos) << info.otherAnswer;
  }
  // The odd header is inspected again to check both of its odd fields are named, beyond the clean
  // judgement the table gave.
  scaninfo::Inspection odd = inspectMemory(oddHeader + blocks(2, 208, kExampleRecord, 1664));
  EXPECT_TRUE(mentions(odd.headerOddities, "header-bytes value 65839"));
  EXPECT_TRUE(mentions(odd.headerOddities, "angleid 5"));
}

// A recording of nblocks blocks of 208 records whose timer reads time(block, i)
// seconds, both from 1.
std::string timedRecording(int nblocks, const std::function<double(int, int)>& time) {
  // Every block's syncseq is the two bytes put16At writes for 1664, so only the timers differ from
  // a clean recording.
  std::string s = header(8, 208);
  for (int b = 1; b <= nblocks; ++b) {
    s += std::string("\x80\x06", 2);
    for (int i = 1; i <= 208; ++i) {
      double t = time(b, i);
      // The timer holds only the fraction of the second, in units of 1e-5 s: t = 2.5 gives 50000.
      // The 1e-6 keeps a product just below a whole count from flooring one unit short.
      auto count = static_cast<uint32_t>(std::floor((t - std::floor(t)) * 1e5 + 1e-6));
      std::string rec = kExampleRecord;
      // The count goes into record bytes 5 to 7, least significant first, as a 24-bit value.
      rec[5] = static_cast<char>(count & 0xff);
      rec[6] = static_cast<char>((count >> 8) & 0xff);
      rec[7] = static_cast<char>((count >> 16) & 0xff);
      s += rec;
    }
  }
  return s;
}

// Block b starts 0.025 s after block b - 1, records lie 0.025 / 832 s apart (832 = 4 * 208), and
// the first record reads 0.3 s.
double onTime(int b, int i) { return 0.3 + (b - 1) * 0.025 + (i - 1) * (0.025 / 832); }

TEST(ScaninfoTimer, TroubleAsTheReconstructionMeetsIt) {
  // Expected counts of each kind of timer trouble, the blocks listed for the one kind present, and
  // the drift in seconds.
  struct Row {
    const char* what;
    std::function<double(int, int)> time;
    int64_t replaced, glitches, taken, jumps, lates;
    std::vector<int64_t> where;  // first blocks of the one kind of trouble
    double drift;
  };
  // The rows with 0.395 added put block 12 at 0.575 + 0.395 = 0.97 s, so a shift there carries the
  // timer into the next second, where only the fraction is kept.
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
      {"a glitch at the run's first value: what lasts is the right time",
       [](int b, int i) { return onTime(b, i) + (b == 1 && i == 1 ? 0.2 : 0); }, 1, 1, 1, 0, 0, {1}, 0},
      {"a late block", [](int b, int i) { return onTime(b, i) + (b == 6 ? 0.05 : 0); }, 0, 0, 0, 0, 1, {6}, 0},
      {"a late block whose timer starts the next second early",
       [](int b, int i) { return onTime(b, i) + 0.395 + (b == 12 ? 0.05 : 0); }, 0, 0, 0, 0, 1, {12}, 0},
      {"a jump across the second: the second is lost",
       [](int b, int i) { return onTime(b, i) + 0.395 + (b >= 12 ? 0.3 : 0); }, 0, 0, 0, 1, 0, {12}, -0.7},
  };
  // Every row uses 30 blocks of 208 records; only the time function changes.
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
    // The listed blocks checked are the jumps' when there is a jump, else the late blocks', else
    // the glitches'; the clean row compares empty lists.
    const std::vector<int64_t>& where =
        r.jumps ? t.jumps.firstBlocks : r.lates ? t.lateBlocks.firstBlocks : t.glitches.firstBlocks;
    EXPECT_EQ(where, r.where);
    // 2e-5 s is two units of the timer's resolution.
    EXPECT_NEAR(t.driftSeconds, r.drift, 2e-5);
    // The whole-seconds warning must appear exactly when the drift is below -0.5: in the last row,
    // 0.97 + 0.3 = 1.27 reads as 0.27, so a jump of +0.3 shows as -0.7.
    EXPECT_EQ(mentions(info.warnings, "whole seconds were lost"), r.drift < -0.5);
  }
}

// ---------------------------------------------------------------- command line

TEST_F(Scaninfo, CommandLine) {
  // 47 + 2 * 1666 = 3379 bytes, the size the text report must give.
  writeFile(dir + "/good.bin", header(8, 208) + blocks(2, 208, kExampleRecord, 1664));
  // 1674 + 1666 = 3340 bytes; the leading dash needs "--" to be read as a name.
  writeFile(dir + "/-dash.bin", noHeaderFile(1));
  writeFile(dir + "/locked.bin", "x");
  // Mode 0 leaves the file unreadable, for the permission error case.
  chmod((dir + "/locked.bin").c_str(), 0);
  mkdir((dir + "/adir").c_str(), 0755);
  mkfifo((dir + "/fifo").c_str(), 0644);
  // Makes sure the directory itself stays readable and searchable for every case.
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
      {{"--table", "--start-from", "", "good.bin"}, 2, "", "scaninfo: option --start-from needs a file name; "},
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
    // rfind with position 0 tests that output begins with the expected text; an empty expectation
    // always matches.
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      // Every error must be one line of standard error.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  // The full version line, compared exactly against the VERSION file.
  EXPECT_EQ(runProgram(kScaninfo, {"--version"}, dir).out, "scaninfo " + kVersion + "\n");
}

// A name in a message or a report keeps its text in any script; a byte
// that is not UTF-8 text, or a C1 control, is written as \xHH like the C0
// ones, so the line stays one line of text.
TEST_F(Scaninfo, NamesAreShownAsTextInMessagesAndReports) {
  // Each name as given and as it must be shown: valid UTF-8 kept as is, other bytes, controls and
  // the backslash written as \xHH.
  const struct {
    std::string name, shown;
  } cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1.bin", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1.bin"},
      {"latin1 \xe9t\xe9\tx.bin", "latin1 \\xe9t\\xe9\\x09x.bin"},
      {"c1 \xc2\x9b" "2J\\.bin", "c1 \\x9b" "2J\\x5c.bin"},
      {"cut \xe2\x82 surrogate \xed\xa0\x80 over \xf4\x90\x80\x80 long \xc0\xaf",
       "cut \\xe2\\x82 surrogate \\xed\\xa0\\x80 over \\xf4\\x90\\x80\\x80 long \\xc0\\xaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Checked before the file exists, so the name first appears in an error message and then in a
    // report.
    ProgramResult missing = runProgram(kScaninfo, {"--", c.name}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "scaninfo: " + c.shown + ": no such file\n");
    writeFile(dir + "/" + c.name, header(8, 208) + blocks(2, 208, kExampleRecord, 1664));
    ProgramResult report = runProgram(kScaninfo, {"--", c.name}, dir);
    // Only the first line of the report is compared; it holds the shown name and the size, 3379
    // bytes.
    EXPECT_EQ(report.out.substr(0, report.out.find('\n')), c.shown + ": 3379 bytes");
  }
}

TEST_F(Scaninfo, JsonForEveryFileAndAnyName) {
  // A name with a byte that is not UTF-8, a newline and a DEL, which the JSON must still carry.
  const std::string odd = std::string("caf\xe9\n") + "\x7f.bin";
  writeFile(dir + "/" + odd, header(8, 208) + blocks(2, 208, kExampleRecord, 1664));
  // A missing second file makes the exit status 1, yet both files get an entry in the JSON.
  json doc = inspect({odd, "missing.bin"}, 1);
  ASSERT_EQ(doc["files"].size(), 2u);
  json f = doc["files"][0];
  EXPECT_EQ(f["ok"], true);
  // The JSON path is valid UTF-8 with the bad byte replaced; path_escaped keeps every byte
  // readable in \xHH form.
  EXPECT_EQ(f["path"], "caf\xef\xbf\xbd\n\x7f.bin");  // the bad byte as U+FFFD
  EXPECT_EQ(f["path_escaped"], "caf\\xe9\\x0a\\x7f.bin");
  EXPECT_EQ(f["whole_blocks"], 2);
  EXPECT_TRUE(f["answer"].is_object());
  // The newline in the name must be warned about.
  EXPECT_TRUE(mentions(f["warnings"].get<std::vector<std::string>>(), "line end"));
  json missing = doc["files"][1];
  EXPECT_EQ(missing["path"], "missing.bin");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "no such file");
}


// ---------------------------------------------------------------- compressed and foreign files

const char* const kCompressors[][2] = {{"zstd", "zstd -q -c"}, {"gzip", "gzip -c"}, {"xz", "xz -c"}};
// Any format other than zstd and gzip is given the .xz suffix.
const char* suffixOf(const std::string& format) {
  return format == "zstd" ? ".zst" : format == "gzip" ? ".gz" : ".xz";
}

// The plain file's JSON object less what names or measures the file itself.
json withoutFileKeys(json f) {
  // Keys that describe the file itself rather than the recording inside it, so a compressed copy's
  // entry can be compared with the plain file's.
  for (const char* key : {"path", "path_escaped", "compression", "compressed_size"}) f.erase(key);
  // The answer's name is the recording's own and is checked separately; a missing or null answer
  // is left alone.
  if (f["answer"].is_object()) f["answer"].erase("name");
  return f;
}

TEST_F(Scaninfo, CompressedCopiesGiveThePlainFilesReport) {
  // A timed recording with faults, a header-less one cut short, and one of 5-byte records.
  const Args recordings[] = {
      {"--seed", "4", "--seconds", "3", "--glitch-rate", "0.001", "--jump", "60:0.3", "--bad-syncseq", "7"},
      {"--no-header", "--scans", "30", "--cut", "40000"},
      {"--nbytes", "5", "--scans", "20"},
  };
  for (const Args& args : recordings) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const std::string bytes = generateRecording(args);
    writeFile(dir + "/rec.bin", bytes);
    const json plain = inspect({"rec.bin"})["files"][0];
    const std::string plainText = runProgram(kScaninfo, {"rec.bin"}, dir).out;
    for (const auto& c : kCompressors) {
      SCOPED_TRACE(c[0]);
      const std::string name = std::string("rec.bin") + suffixOf(c[0]);
      const std::string packed = compressWith(c[1], bytes);
      writeFile(dir + "/" + name, packed);
      json f = inspect({name})["files"][0];
      EXPECT_EQ(f["compression"], c[0]);
      EXPECT_EQ(f["compressed_size"], packed.size());
      EXPECT_EQ(f["answer"]["name"], "rec.bin");
      // Apart from the file keys, the compressed copy's report must be the plain file's in every
      // field.
      EXPECT_EQ(withoutFileKeys(f), withoutFileKeys(plain));
      EXPECT_TRUE(plain["compression"].is_null());
      EXPECT_FALSE(plain.contains("compressed_size"));

      // The text: the sizes on the first line, the note, then the same lines.
      const std::string text = runProgram(kScaninfo, {name}, dir).out;
      // The text body starts at the "  header" line; from there on both reports must match byte
      // for byte.
      const std::size_t body = text.find("\n  header"), plainBody = plainText.find("\n  header");
      ASSERT_NE(body, std::string::npos);
      EXPECT_EQ(text.substr(body), plainText.substr(plainBody));
      const std::string tool = std::string(c[0]) == "zstd" ? "zstd -d" : std::string(c[0]) == "gzip" ? "gunzip -k" : "unxz -k";
      std::string head = text.substr(0, body);
      std::replace(head.begin(), head.end(), '\n', ' ');
      while (head.find("  ") != std::string::npos) head.replace(head.find("  "), 2, " ");
      // plainText.substr(7, ...) skips "rec.bin", the 7-character name, leaving the size part of
      // the plain report's first line.
      EXPECT_EQ(head, name + plainText.substr(7, plainText.find('\n') - 7) + ", compressed with " + c[0] +
                          " to " + std::to_string(packed.size()) +
                          " compressed scanlist reads the decompressed file: " + tool + " " + name + " gives rec.bin");
    }
  }
}

TEST_F(Scaninfo, DamagedCompressedDataIsRefusedInOneLine) {
  const std::string bytes = generateRecording({"--seconds", "2"});
  for (const auto& c : kCompressors) {
    SCOPED_TRACE(c[0]);
    const std::string packed = compressWith(c[1], bytes);
    std::string flipped = packed;
    // Flipping one bit in the middle of the compressed data, where no format leaves it undetected,
    // must be reported as damage.
    flipped[packed.size() / 2] ^= 0x20;
    struct Row {
      std::string bytes;
      const char* error;
    };
    // Data cut at a third and short by one byte must read as ending early; a changed bit or junk
    // after the end as damaged.
    const Row rows[] = {
        {packed.substr(0, packed.size() / 3), "data ends early: the file is cut short or still being written"},
        {packed.substr(0, packed.size() - 1), "data ends early"},
        {flipped, "damaged "},
        {packed + "junk after the data", "damaged "},
    };
    for (const Row& r : rows) {
      const std::string name = std::string("bad") + suffixOf(c[0]);
      writeFile(dir + "/" + name, r.bytes);
      ProgramResult text = runProgram(kScaninfo, {name}, dir);
      EXPECT_EQ(text.status, 1);
      EXPECT_EQ(text.out, "");
      EXPECT_EQ(text.err.rfind("scaninfo: " + name + ": ", 0), 0u) << text.err;
      EXPECT_NE(text.err.find(r.error), std::string::npos) << text.err << r.bytes.size() << " of " << packed.size();
      EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
      json f = inspect({name}, 1)["files"][0];
      EXPECT_EQ(f["ok"], false);
      EXPECT_EQ(f["compression"], c[0]);
      // Even a refused file reports its format and its compressed size in JSON, and is not called
      // foreign.
      EXPECT_EQ(f["compressed_size"], r.bytes.size());
      EXPECT_FALSE(f.contains("foreign"));
    }
  }
}

// Half a gigabyte of zeros in a few kilobytes: read as a stream, it never
// needs memory of its size.
TEST_F(Scaninfo, ADecompressionBombStaysSmallInMemory) {
  // 536870912 bytes of zeros, compressed into far less than a megabyte.
  const std::string packed = compressWith("head -c 536870912 /dev/zero | zstd -q -c", "");
  ASSERT_LT(packed.size(), 1u << 20);
  writeFile(dir + "/zeros.bin.zst", packed);
  ProgramResult r = runProgram(kScaninfo, {"--json", "zeros.bin.zst"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  json f = json::parse(r.out)["files"][0];
  EXPECT_EQ(f["size"], 536870912);
  EXPECT_EQ(f["compressed_size"], packed.size());
  // A child's peak also counts this process's pages from the fork to the
  // exec; beyond them, a few megabytes and nothing like the data's size.
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  // ru_maxrss is in kilobytes on Linux; the child may use at most 40 MB beyond this process's own
  // peak. std::max keeps a negative value from lowering the bound.
  EXPECT_LT(r.maxRssKb, std::max<long>(self.ru_maxrss, 0) + 40 * 1024) << "kB";
}

TEST_F(Scaninfo, FilesPlainlyNotRecordingsAreRefusedInOneLine) {
  // A text file that looks like a table of dialogue answers, to show that text is refused whatever
  // it says.
  const std::string text = "file hour minutes firstscan lastscan listing header\nf01.bin 7 45 1 400 t t\n";
  // A 10240-byte tar-like file: a member name at byte 0 and the tar marker at byte 257.
  std::string tar(10240, '\0');
  tar.replace(0, 7, "rec.bin");
  tar.replace(257, 6, std::string("ustar\0", 6));
  struct Row {
    const char* name;
    std::string bytes;
    const char* foreign;
  };
  // Each foreign file and the description that must appear in text, JSON and --start refusals
  // alike.
  const Row rows[] = {
      {"day.tab", text, "a text file"},
      {"notes.txt", "caf\xc3\xa9 au lait \xe2\x82\xac\r\n", "a text file"},
      {"two.txt", "x\n", "a text file"},
      {"pic.png", readFile(SCANLIST_SOURCE_DIR "/doc/quicklook.png"), "a PNG image"},
      {"pic.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(5000, '\x11'), "a JPEG image"},
      {"doc.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", "a PDF document"},
      {"prog", readFile(kScaninfo), "an ELF program or library"},
      {"recs.zip", std::string("PK\x03\x04\x14\x00\x00\x00", 8) + std::string(3000, '\0'), "a zip archive"},
      {"recs.tar", tar, "a tar archive"},
      {"day.tab.gz", compressWith("gzip -c", text), "a text file, compressed with gzip"},
      {"recs.tar.zst", compressWith("zstd -q -c", tar), "a tar archive, compressed with zstd"},
      {"rec.bin.bz2", compressWith("printf 'BZh91AY&SY'; head -c 3000 /dev/zero", ""),
       "bzip2-compressed data, which scaninfo does not read"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    writeFile(dir + "/" + r.name, r.bytes);
    ProgramResult t = runProgram(kScaninfo, {r.name}, dir);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "");
    // The text refusal is one exact line: the name, the description, and that it is not a scanner
    // recording.
    EXPECT_EQ(t.err, "scaninfo: " + std::string(r.name) + ": " + r.foreign + ", not a scanner recording\n");
    json f = inspect({r.name}, 1)["files"][0];
    EXPECT_EQ(f["ok"], false);
    EXPECT_EQ(f["convertible"], false);
    EXPECT_EQ(f["foreign"], r.foreign);
    EXPECT_EQ(f["error"], std::string(r.foreign) + ", not a scanner recording");
    // The "compression" key is present for every foreign file, whether or not it was compressed.
    EXPECT_TRUE(f.contains("compression"));
    // Asking for dialogue answers for a foreign file must also fail, with nothing on standard
    // output.
    ProgramResult s = runProgram(kScaninfo, {"--start", "07:45", r.name}, dir);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "");
  }
}

// Whatever the generator writes, in every layout and cut anywhere, is a
// recording (or too little of one), never something else.
TEST_F(Scaninfo, NoRecordingIsCalledForeign) {
  const Args layouts[] = {
      {}, {"--no-header"}, {"--nbytes", "5"}, {"--nbytes", "5", "--no-header"}, {"--nmeas", "64"},
      {"--nmeas", "1"}, {"--nmeas", "0", "--nbytes", "5"}, {"--angleid", "0", "--header-bytes", "65839"},
      {"--glitch-rate", "0.01", "--bad-syncseq", "1", "--bad-syncseq", "2", "--bad-syncseq", "3"},
  };
  for (const Args& layout : layouts) {
    Args args = layout;
    // The same seed and scan count for every layout, so the cuts below fall at comparable places.
    args.insert(args.end(), {"--seed", "9", "--scans", "12"});
    const std::string bytes = generateRecording(args);
    // Cuts at nothing, one byte, one short of the 47-byte header, exactly the header, inside the
    // first block, past the header-less filler, further in, and the whole file.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{46}, std::size_t{47}, std::size_t{600},
                            std::size_t{1700}, std::size_t{5000}, bytes.size()}) {
      if (cut > bytes.size()) continue;
      SCOPED_TRACE(::testing::PrintToString(layout) + " cut at " + std::to_string(cut));
      // A header-less file cut inside its filler holds nothing of a recording.
      if (cut > 0 && cut <= 1674 && layout.size() > 0 && layout.back() == "--no-header") continue;
      writeFile(dir + "/rec.bin", bytes.substr(0, cut));
      json f = inspect({"rec.bin"})["files"][0];
      // Each cut, even an empty file, must inspect as a recording with no foreign judgement.
      EXPECT_EQ(f["ok"], true) << f.dump();
      EXPECT_FALSE(f.contains("foreign"));
    }
  }
}

// A header-less recording whose filler happens to begin like compressed
// data is read as the recording it is, with a warning.
TEST_F(Scaninfo, ARecordingBeginningLikeCompressedDataIsStillARecording) {
  for (const std::string& magic : {std::string("\x1f\x8b\x08\x00", 4), std::string("\x28\xb5\x2f\xfd"),
                                   std::string("\xfd" "7zXZ\x00", 6)}) {
    SCOPED_TRACE(visible(magic));
    std::string bytes = noHeaderFile(3);
    // The magic overwrites the start of the header-less filler, leaving the blocks at 1674
    // untouched.
    bytes.replace(0, magic.size(), magic);
    writeFile(dir + "/rec.bin", bytes);
    json f = inspect({"rec.bin"})["files"][0];
    EXPECT_EQ(f["ok"], true) << f.dump();
    // A null compression means the file was read as it is, not decompressed.
    EXPECT_TRUE(f["compression"].is_null());
    EXPECT_EQ(f["whole_blocks"], 3);
    EXPECT_TRUE(mentions(f["warnings"].get<std::vector<std::string>>(), "which it is not: read as a plain recording"));
  }
}

// ---------------------------------------------------------------- answers ready to use

TEST(ScaninfoStart, TimesBecomeTheDialoguesAnswers) {
  // A typed start time and the hour and minute texts scaninfo must answer with.
  struct Row {
    const char* time;
    const char* hr;
    const char* min;  // reads back as the double nearest to minutes + seconds / 60
  };
  const Row rows[] = {
      {"07:45", "7", "45"},
      {"7:45", "7", "45"},
      {"07:45:30", "7", "45.5"},
      {"07:45:20", "7", "45.333333333333336"},
      {"07:45:12.5", "7", "45.208333333333336"},
      {"00:00:00.1", "0", "0.0016666666666666668"},
      {"23:59:59", "23", "59.983333333333334"},
      {"23:59:59.999999999", "23", "59.99999999998333"},
      {"00:00", "0", "0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.time);
    scaninfo::StartTime t;
    std::string why;
    ASSERT_TRUE(scaninfo::parseStartTime(r.time, t, why)) << why;
    EXPECT_EQ(t.hrText, r.hr);
    EXPECT_EQ(t.minText, r.min);
    // minText must parse back to the very double kept in min, so nothing is lost in printing.
    EXPECT_EQ(std::strtod(t.minText.c_str(), nullptr), t.min);
  }
  // Too few fields, one-digit minutes or seconds, a bare or ten-digit fraction, 24 hours, 60
  // minutes or seconds, a fourth field, a sign, a letter, spaces around the time, and a hex prefix
  // are all refused; nine fraction digits are still accepted above.
  for (const char* bad : {"", "7", "745", "07:5", "07:45:3", "07:45:30.", "07:45:30.1234567890", "24:00",
                          "07:60", "07:45:60", "07:45:30:1", "-1:45", "07:4a", " 07:45", "07:45 ", "0x7:45"}) {
    SCOPED_TRACE(bad);
    scaninfo::StartTime t;
    std::string why;
    EXPECT_FALSE(scaninfo::parseStartTime(bad, t, why));
    // Every refusal must say it is about the time.
    EXPECT_NE(why.find("time"), std::string::npos);
  }
}

TEST_F(Scaninfo, StartGivesTheDialogueLines) {
  const std::string bytes = generateRecording({"--seed", "3", "--seconds", "2"});
  writeFile(dir + "/rec.bin", bytes);
  ProgramResult r = runProgram(kScaninfo, {"--start", "07:45:30", "rec.bin"}, dir);
  EXPECT_EQ(r.status, 0);
  // The name on one line, then hour 7, minute 45.5, firstscan 1, lastscan 80 (2 seconds of 40
  // blocks), listing t, header t.
  EXPECT_EQ(r.out, "rec.bin\n7 45.5 1 80 t t\n");
  EXPECT_EQ(r.err, "");
  // Piped into scanlist, the answers convert every block as typed ones do.
  RunSpec job;
  job.files = {{"rec.bin", bytes}};
  job.input = r.out;
  RunResult piped = runScanlist(job);
  // The same answers typed with commas, as a user might enter them.
  job.input = "rec.bin\n7,45.5,1,80,t,t\n";
  RunResult typed = runScanlist(job);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.listing, typed.listing);
  EXPECT_EQ(piped.listing.size(), 80u * 208 * 61);
  // The start as hours: 7 + 45.5 / 60 = 7.758333.
  EXPECT_NE(piped.out.find("file start epoch:  7.75833"), std::string::npos);

  // A compressed copy: the lines for the decompressed file, and a note.
  writeFile(dir + "/rec.bin.gz", compressWith("gzip -c", bytes));
  r = runProgram(kScaninfo, {"--start", "07:45:30", "rec.bin.gz"}, dir);
  EXPECT_EQ(r.status, 0);
  // For a compressed copy the lines name the decompressed file, and the note on standard error
  // says how to get it; the status stays 0.
  EXPECT_EQ(r.out, "rec.bin\n7 45.5 1 80 t t\n");
  EXPECT_EQ(r.err, "scaninfo: rec.bin.gz: these answers are for the decompressed file: gunzip -k rec.bin.gz\n");
}

TEST_F(Scaninfo, TableLinesForTheBatchTool) {
  writeFile(dir + "/a.bin", generateRecording({"--seed", "1", "--seconds", "2"}));
  // A name with a space, in a header-less recording of 50 blocks.
  writeFile(dir + "/b c.bin", generateRecording({"--seed", "2", "--scans", "50", "--no-header"}));
  // A name beginning with '#', in 5-byte records.
  writeFile(dir + "/#d.bin", generateRecording({"--seed", "3", "--scans", "10", "--nbytes", "5"}));
  writeFile(dir + "/e.bin.zst", compressWith("zstd -q -c", generateRecording({"--scans", "7"})));
  writeFile(dir + "/t\tab.bin", generateRecording({"--scans", "3"}));
  // A times file with a comment line, names and times padded with spaces, and a blank line, all of
  // which must still be read.
  writeFile(dir + "/times", "# name and start\nb c.bin 09:10:15\n  a.bin   08:00 \n\n");
  // 74 characters, two more than scanlist reads.
  const std::string longName = std::string(70, 'x') + ".bin";
  writeFile(dir + "/" + longName, generateRecording({"--scans", "3"}));
  struct Case {
    Args args;
    int status;
    std::string out;
    std::string err;
  };
  // A name with a space is written with TAB separators, and a name beginning with '#' is written
  // as "./#d.bin"; the other lines use single spaces.
  const Case cases[] = {
      {{"--table", "--start", "07:45", "a.bin", "b c.bin", "#d.bin", "e.bin.zst"}, 0,
       "a.bin 7 45 1 80 t t\nb c.bin\t7\t45\t1\t50\tt\tf\n./#d.bin 7 45 1 10 t t\ne.bin.zst 7 45 1 7 t t\n", ""},
      {{"--table", "--start-from", "times", "--start", "06:00", "./a.bin", "b c.bin", "#d.bin"}, 0,
       "./a.bin 8 0 1 80 t t\nb c.bin\t9\t10.25\t1\t50\tt\tf\n./#d.bin 6 0 1 10 t t\n", ""},
      {{"--table", "--start-from", "times", "#d.bin", "a.bin"}, 1, "a.bin 8 0 1 80 t t\n",
       "scaninfo: #d.bin: no start time for it in times\n"},
      {{"--table", "--start", "07:45", "t\tab.bin", "missing.bin", "a.bin"}, 1, "a.bin 7 45 1 80 t t\n",
       "scaninfo: t\\x09ab.bin: the name holds a TAB or a line end, which no table line can hold\n"
       "scaninfo: missing.bin: no such file\n"},
      {{"--start", "07:45", longName}, 1, "",
       "scaninfo: " + longName + ": the name is longer than 72 characters, and scanlist reads only 72: give it a "
       "shorter name (a link, or run from the file's directory)\n"},
      {{"--start", "07:45", "a.bin", "b c.bin"}, 2, "", "--start answers for one file"},
      {{"--table", "a.bin"}, 2, "", "--table needs --start or --start-from"},
      {{"--json", "--start", "07:45", "a.bin"}, 2, "", "--json goes with none of"},
      {{"--start", "7.45", "a.bin"}, 2, "", "'7.45' is not a time"},
      {{"--start"}, 2, "", "option --start needs a value"},
      {{"--table", "--start-from", "missing", "a.bin"}, 2, "", "scaninfo: missing: no such file\n"},
      {{"--table", "--start-from", "a.bin", "a.bin"}, 2, "", "scaninfo: a.bin: line 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramResult r = runProgram(kScaninfo, c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Usage errors (status 2) are matched by a part of their one line; other errors must match
    // exactly, line for line.
    if (c.status == 2) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// The whole path: recordings in, a table out, and the batch tool converts
// every one with the lastscan of its whole blocks.
TEST_F(Scaninfo, TableIntoTheBatchToolConvertsEveryRecording) {
  writeFile(dir + "/a.bin", generateRecording({"--seed", "1", "--seconds", "2"}));
  // Header-less with 50 blocks, cut at 70000: (70000 - 1674) / 1666 leaves 41 whole blocks and 20
  // trailing bytes.
  writeFile(dir + "/b c.bin", generateRecording({"--seed", "2", "--scans", "50", "--no-header", "--cut", "70000"}));
  ProgramResult t = runProgram(kScaninfo, {"--table", "--start", "07:45", "a.bin", "b c.bin"}, dir);
  ASSERT_EQ(t.status, 0) << t.err;
  writeFile(dir + "/day.tab", t.out);
  // One job at a time, with the scanlist program under test, on the table scaninfo just wrote.
  ProgramResult b = runProgram("/usr/bin/python3", {SCANLIST_SOURCE_DIR "/tools/scanlist-batch", "-j", "1", "-s",
                                                    SCANLIST_BINARY, "day.tab"}, dir);
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_NE(b.out.find("2 of 2 recordings converted"), std::string::npos) << b.out;
  struct Run {
    const char* dir;
    int blocks;
  };
  // The batch tool's run directory for each recording is named after it without ".bin".
  for (const Run& run : {Run{"a", 80}, Run{"b c", 41}}) {
    SCOPED_TRACE(run.dir);
    const std::string runDir = dir + "/day.runs/" + run.dir;
    // One 61-byte line per record of every whole block, and no line of a partial one.
    EXPECT_EQ(readFile(runDir + "/scanlist.out").size(), static_cast<std::size_t>(run.blocks) * 208 * 61);
    char count[80];
    std::snprintf(count, sizeof count, "number of scans output on scanlist.out:%7d\r\n", run.blocks);
    EXPECT_NE(readFile(runDir + "/console.out").find(count), std::string::npos);
    EXPECT_EQ(readFile(runDir + "/console.out").find("- end of file"), std::string::npos);
  }
}

// ---------------------------------------------------------------- against the generator's truth

// The generator lists every fault it injects; scaninfo must report each one
// at its block, and nothing where there is none.
TEST_F(Scaninfo, ReportsEveryFaultTheGeneratorInjected) {
  struct Row {
    const char* what;
    Args args;
    std::vector<std::string> kinds;  // the kinds of fault the truth must hold
  };
  const Row rows[] = {
      {"clean", {"--seed", "5", "--seconds", "4"}, {}},
      {"clean, no header", {"--seed", "6", "--seconds", "3", "--no-header"}, {}},
      {"clean, 5-byte records", {"--seed", "6", "--scans", "50", "--nbytes", "5"}, {}},
      {"glitches", {"--seed", "11", "--seconds", "4", "--glitch-rate", "0.0002"}, {"glitch"}},
      {"glitches, one at the run's first value", {"--seed", "61", "--scans", "3", "--glitch-rate", "0.01"}, {"glitch"}},
      {"glitches, another seed", {"--seed", "12", "--seconds", "5", "--glitch-rate", "0.0002", "--nmeas", "150"},
       {"glitch"}},
      {"jumps", {"--seconds", "6", "--jump", "40:0.3", "--jump", "90:-0.2", "--jump", "150:0.45"}, {"jump"}},
      {"a jump within the tolerance of a block's start", {"--seconds", "6", "--jump", "200:0.01", "--late", "100:0.02"},
       {"jump", "late"}},
      {"late and early blocks", {"--seconds", "5", "--late", "30:0.05", "--late", "77:-0.04", "--late", "120:0.3"},
       {"late"}},
      {"syncseqs", {"--scans", "60", "--bad-syncseq", "1", "--bad-syncseq", "20:0", "--bad-syncseq", "21:-1",
                    "--bad-syncseq", "59:0x8000", "--bad-syncseq", "60:1664"},
       {"syncseq"}},
      {"cut inside a record", {"--scans", "30", "--cut", std::to_string(47 + 12 * 1666 + 2 + 8 * 40 + 5)}, {"cut"}},
      {"cut inside a syncseq", {"--scans", "30", "--cut", std::to_string(47 + 12 * 1666 + 1)}, {"cut"}},
      {"cut inside the header", {"--scans", "30", "--cut", "30"}, {"cut"}},
      {"everything, no header",
       {"--seed", "8", "--seconds", "6", "--no-header", "--glitch-rate", "0.0002", "--jump", "50:0.25", "--late",
        "100:0.06", "--bad-syncseq", "130", "--cut", std::to_string(1674 + 200 * 1666 + 900)},
       {"glitch", "jump", "late", "syncseq", "cut"}},
      {"timer faults in 5-byte records are none", {"--scans", "60", "--nbytes", "5", "--jump", "20:0.3",
                                                   "--glitch-rate", "0.01", "--bad-syncseq", "33"},
       {"syncseq"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Args args = r.args;
    // The generator writes its list of injected faults to this file beside the recording.
    args.insert(args.end(), {"--truth", dir + "/truth.json"});
    writeFile(dir + "/rec.bin", generateRecording(args));
    json truth = json::parse(readFile(dir + "/truth.json"));
    ASSERT_TRUE(truth.is_array());
    json f = inspect({"rec.bin"})["files"][0];
    ASSERT_EQ(f["ok"], true);

    // Blocks of each kind of fault scaninfo is expected to report, in the truth's order.
    std::map<std::string, std::vector<int64_t>> blocks;
    json cut;
    // A shift at a block's start below the reconstruction's tolerance there
    // (0.03 s) is taken as on time: a jump of that kind shows only in the
    // drift, a late block not at all.
    double quietShift = 0;
    // The cut is kept apart, since it is checked against sizes rather than block lists.
    for (const json& fault : truth) {
      if (fault["kind"] == "cut") {
        cut = fault;
        continue;
      }
      if ((fault["kind"] == "jump" || fault["kind"] == "late") && std::fabs(fault["size"].get<double>()) < 0.03) {
        // Only quiet jumps add to the expected drift; a quiet late block leaves no trace.
        if (fault["kind"] == "jump") quietShift += fault["size"].get<double>();
        continue;
      }
      blocks[fault["kind"]].push_back(fault["block"]);
    }
    std::vector<std::string> kinds;
    // Every kind in the truth, quiet ones included, so a row's kinds prove the generator injected
    // what the row intended.
    for (const json& fault : truth) kinds.push_back(fault["kind"]);
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    std::vector<std::string> wanted = r.kinds;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(kinds, wanted) << truth.dump();

    // What a 5-byte recording's absent timer stands for: no fault of any timer kind.
    const json none = json{{"count", 0}, {"first_blocks", json::array()}};
    const json& timer = f["timer"];
    const json reported[][2] = {
        {"syncseq", f["syncseq_mismatches"]},
        {"glitch", timer.is_null() ? none : timer["glitches"]},
        {"jump", timer.is_null() ? none : timer["jumps"]},
        {"late", timer.is_null() ? none : timer["late_blocks"]},
    };
    for (const auto& [kindJson, found] : reported) {
      const std::string kind = kindJson;
      SCOPED_TRACE(kind);
      const std::vector<int64_t>& at = blocks[kind];
      // Each fault counted, the first few blocks listed, each block once.
      std::vector<int64_t> listed;
      // Only repeats of the block just listed are skipped, so the truth is taken to list faults in
      // block order; at most kFirstFew blocks are listed.
      for (int64_t b : at)
        if (listed.size() < scaninfo::kFirstFew && (listed.empty() || listed.back() != b)) listed.push_back(b);
      EXPECT_EQ(found["count"], at.size());
      EXPECT_EQ(found["first_blocks"].get<std::vector<int64_t>>(), listed);
      // The count would still be right with more faults, but the listed blocks could then not be
      // checked in full.
      EXPECT_LE(at.size(), scaninfo::kFirstFew) << "fixture: more faults than scaninfo lists";
    }
    // first_block_byte counts from 1, so this is the zero-based offset of the first block: 47
    // after a header, 1674 without.
    const int64_t first = f["layout"]["first_block_byte"].get<int64_t>() - 1;
    const int64_t blockBytes = f["layout"]["block_bytes"];
    if (cut.is_object()) {
      const int64_t size = cut["size"], block = cut["block"], index = cut["index"];
      // Block 0 means the cut fell before any block, inside the header or the filler.
      if (block == 0) {
        EXPECT_EQ(f["whole_blocks"], 0);
        EXPECT_LT(size, first);
      } else {
        EXPECT_EQ(f["whole_blocks"], block - 1);
        EXPECT_EQ(f["trailing_bytes"], size - first - (block - 1) * blockBytes);
        // The truth's index counts records begun in the cut block, 0 when the cut is inside the
        // syncseq: a cut at 47 + 12 * 1666 + 2 + 8 * 40 + 5 leaves 327 trailing bytes and (325 /
        // 8) + 1 = 41.
        EXPECT_EQ(index, f["trailing_bytes"].get<int64_t>() < 2 ? 0 : (f["trailing_bytes"].get<int64_t>() - 2) / f["layout"]["nbytes"].get<int64_t>() + 1);
      }
    } else {
      EXPECT_EQ(f["trailing_bytes"], 0);
    }
    if (quietShift != 0) {
      // A quiet jump still moves every later time, and that shift must show as the drift.
      EXPECT_NEAR(timer["drift_seconds"].get<double>(), quietShift, 2e-5);
    }
    // A recording with no faults at all must bring no warnings, no replaced values and no drift.
    if (truth.empty()) {
      EXPECT_EQ(f["warnings"], json::array());
      if (!timer.is_null()) {
        EXPECT_EQ(timer["replaced"]["count"], 0);
        EXPECT_EQ(timer["drift_seconds"], 0.0);
      }
    }
  }
}

}  // namespace
