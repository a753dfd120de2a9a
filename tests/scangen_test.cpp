// Runs the recording generator and checks what it writes, byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef SCANGEN_BINARY
#error "SCANGEN_BINARY must name the generator executable"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// Result of one generator run. status stays -1 unless the child ended through a normal exit, for
// example when it was killed by a signal; out and err hold everything it wrote to stdout and
// stderr.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// One scratch directory for the whole test binary, removed when it ends.
struct ScratchDir {
  std::string path;
  // TMPDIR is used only when it is set and non-empty; otherwise the directory is made under /tmp.
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/scangen_test.XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so t must be a writable buffer. Without a
    // directory no test can run, so the process aborts.
    if (!mkdtemp(t.data())) std::abort();
    path = t;
  }
  // Runs at process exit because the instance is a function-local static. The error_code overload
  // keeps a failed removal from throwing during shutdown.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The directory is created on the first call, so a test binary that only skips never makes one.
std::string tempDir() {
  static ScratchDir dir;
  return dir.path;
}

// Binary mode keeps every byte as it is. A missing file yields an empty string rather than an
// error, which callers then compare as empty output.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the generator with args in a forked child and collects its exit code and both streams
// through files in the scratch directory.
RunResult run(const Args& args) {
  // Numbers each run so that no two runs share capture files.
  static int counter = 0;
  std::string stem = tempDir() + "/run" + std::to_string(++counter);
  std::string outPath = stem + ".stdout", errPath = stem + ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 127 marks a child that could not set up its redirections or could not exec. _exit skips
    // static destructors, so the child never removes the parent's scratch directory.
    if (o < 0 || e < 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    std::string bin = SCANGEN_BINARY;
    argv.push_back(bin.data());
    // execv wants mutable char pointers while args is const, so the strings are copied before
    // their data pointers are taken.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  RunResult r;
  int ws = 0;
  // The child has exited by the time both files are read, so the captures are complete.
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

// Generates a file with the given options and returns its bytes.
Bytes generate(const Args& options) {
  // Numbers each output file separately from the run captures, so every call writes a fresh file.
  static int counter = 0;
  std::string path = tempDir() + "/gen" + std::to_string(++counter) + ".bin";
  Args args = {"-o", path};
  args.insert(args.end(), options.begin(), options.end());
  RunResult r = run(args);
  // A failed run is recorded with its stderr but does not stop the caller. The returned bytes are
  // then whatever the file holds, possibly nothing.
  EXPECT_EQ(r.status, 0) << r.err;
  std::string s = readFile(path);
  return Bytes(s.begin(), s.end());
}

// Reads a little-endian 16-bit word. at() throws when the offset runs past the data, so a short
// file fails the test instead of reading out of bounds.
uint32_t u16(const Bytes& b, std::size_t at) { return b.at(at) | uint32_t(b.at(at + 1)) << 8; }

// Describes where blocks and records sit in a recording. Scans are counted from 1 and records from
// 0.
struct Layout {
  std::size_t first;  // file offset (from 0) of the first block
  int nbytes, nmeas;
  // A block is a 2-byte syncseq word followed by nmeas records of nbytes each. With the defaults
  // that is 2 + 8 * 208 = 1666.
  std::size_t block() const { return 2 + std::size_t(nbytes) * std::size_t(nmeas); }
  std::size_t blockAt(int scan) const { return first + std::size_t(scan - 1) * block(); }
  // The 2 skips the block's syncseq word. For example, recordAt(2, 3) with kDefault is 47 + 1666 +
  // 2 + 24 = 1739.
  std::size_t recordAt(int scan, int i) const { return blockAt(scan) + 2 + std::size_t(i) * std::size_t(nbytes); }
};

// The default layout: a 47-byte header, then blocks of 208 records of 8 bytes each.
const Layout kDefault{47, 8, 208};

uint32_t timerOf(const Bytes& b, const Layout& l, int scan, int i) {
  // The timer is a 24-bit little-endian count in bytes 5 to 7 of an 8-byte record.
  std::size_t p = l.recordAt(scan, i) + 5;
  return b.at(p) | uint32_t(b.at(p + 1)) << 8 | uint32_t(b.at(p + 2)) << 16;
}

bool skipWithoutBinary() { return std::string(SCANGEN_BINARY).empty(); }

// GTEST_SKIP returns from the test body, so this must be the first statement of each test.
#define REQUIRE_BINARY() \
  if (skipWithoutBinary()) GTEST_SKIP() << "generator not built"

TEST(Scangen, HeaderBytes) {
  REQUIRE_BINARY();
  struct Case {
    Args args;
    uint8_t first4[4];
    int scanBytes, nbytes, nmeas, angleid;
  };
  // The default scanBytes is 1666, which is 2 + 8 * 208, and 502 is 2 + 5 * 100. The raw header
  // value 65839 is 0x1012F, written little-endian as 2F 01 01 00. In the override case only the
  // overridden words and the byte change, while scanBytes still reflects the real 8 * 208 data.
  const Case cases[] = {
      {{}, {47, 0, 0, 0}, 1666, 8, 208, 4},
      {{"--nbytes", "5", "--nmeas", "100"}, {47, 0, 0, 0}, 502, 5, 100, 4},
      {{"--angleid", "0", "--header-bytes", "65839"}, {0x2F, 0x01, 0x01, 0x00}, 1666, 8, 208, 0},
      // Raw overrides are written as given, even where they contradict the data.
      {{"--header-word", "10:6", "--header-word", "12:0xFFFF", "--header-byte", "46:5"},
       {47, 0, 0, 0}, 1666, 6, 0xFFFF, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = c.args;
    // One scan is enough: only the first 47 bytes are compared.
    args.insert(args.end(), {"--scans", "1"});
    Bytes b = generate(args);
    ASSERT_GE(b.size(), 47u);
    Bytes expect(47, 0);
    std::memcpy(&expect[0], c.first4, 4);
    // Everything not set here is expected to be zero, so stray bytes anywhere in the header fail
    // the comparison.
    expect[4] = uint8_t(c.scanBytes);
    expect[5] = uint8_t(c.scanBytes >> 8);
    expect[10] = uint8_t(c.nbytes);
    expect[11] = uint8_t(c.nbytes >> 8);
    expect[12] = uint8_t(c.nmeas);
    expect[13] = uint8_t(c.nmeas >> 8);
    const float units[3] = {0.008f, 0.01f, 1e-5f};
    std::memcpy(&expect[34], units, sizeof units);  // the test host is little-endian
    expect[46] = uint8_t(c.angleid);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 47), expect);
  }
}

TEST(Scangen, BlocksFollowEachOtherWithTheirSyncseq) {
  REQUIRE_BINARY();
  struct Case {
    Args args;
    Layout layout;
    int scans;
  };
  // The syncseq word must equal nbytes * nmeas, which is 1664 by default. Without a header, 1674
  // filler bytes come first. --seconds is turned into scans at 40 a second, so 0.1 s gives 4 and
  // 0.01 s still gives 1.
  const Case cases[] = {
      {{"--scans", "3"}, kDefault, 3},
      {{"--scans", "3", "--nbytes", "5"}, {47, 5, 208}, 3},
      {{"--scans", "2", "--no-header"}, {1674, 8, 208}, 2},  // first block at byte 1675
      {{"--scans", "2", "--no-header", "--nbytes", "5"}, {1674, 5, 208}, 2},
      {{"--scans", "2", "--nmeas", "1000"}, {47, 8, 1000}, 2},
      {{"--scans", "0"}, kDefault, 0},
      {{"--scans", "3", "--nmeas", "0", "--nbytes", "5"}, {47, 5, 0}, 3},  // syncseq words only
      {{"--seconds", "0.1"}, kDefault, 4},
      {{"--seconds", "0.01"}, kDefault, 1},
      {{}, kDefault, 400},  // ten seconds by default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Bytes b = generate(c.args);
    // The exact size proves that nothing comes after the last block. With zero scans the file is
    // just the header.
    ASSERT_EQ(b.size(), c.layout.first + std::size_t(c.scans) * c.layout.block());
    for (int s = 1; s <= c.scans; ++s)
      EXPECT_EQ(u16(b, c.layout.blockAt(s)), uint32_t(c.layout.nbytes * c.layout.nmeas)) << s;
    if (c.layout.first == 1674) {
      // The filler repeats the four characters of "FILL", so byte k is "FILL"[k % 4].
      for (std::size_t k = 0; k < 1674; ++k) ASSERT_EQ(b[k], uint8_t("FILL"[k % 4])) << k;
    }
  }
}

// 40 blocks a second, the records of a block 0.025/832 s apart, the timer in
// 1e-5 s counts within the second. In counts: a block starts 2500 after the
// one before and record i lies floor(i * 625 / 208) after its block's start.
TEST(Scangen, TimerSweepsAndWrapsEachSecond) {
  REQUIRE_BINARY();
  struct Case {
    const char* start;
    uint32_t startCount;
    int wrapScan, wrapIndex;  // first record (scan from 1, index from 0) after the wrap
  };
  // In counts the start times are 0.5 → 50000, 0.42 → 42000, 0 → 0 and 0.99999 → 99999. For 0.42,
  // scan 24 starts at 42000 + 23 * 2500 = 99500. Record 166 adds 498, giving 99998, and record 167
  // adds 501, giving 100001, which wraps to 1.
  const Case cases[] = {
      {"0.5", 50000, 21, 0},      // wrap between blocks: ...98121, then 0
      {"0.42", 42000, 24, 167},   // wrap inside a block
      {"0", 0, 41, 0},
      {"0.99999", 99999, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Bytes b = generate({"--scans", "45", "--start-time", c.start});
    for (int s = 1; s <= 45; ++s)
      for (int i = 0; i < 208; ++i) {
        // The integer division gives the floor. For example, i = 207 gives 129375 / 208 = 621.
        uint32_t want = (c.startCount + uint32_t(s - 1) * 2500 + uint32_t(i) * 625 / 208) % 100000;
        ASSERT_EQ(timerOf(b, kDefault, s, i), want) << "scan " << s << " index " << i;
      }
    uint32_t after = timerOf(b, kDefault, c.wrapScan, c.wrapIndex);
    // For the record just before the wrap, a wrap at record 0 takes the last record, 207, of the
    // previous scan.
    uint32_t before = c.wrapIndex > 0 ? timerOf(b, kDefault, c.wrapScan, c.wrapIndex - 1)
                                      : timerOf(b, kDefault, c.wrapScan - 1, 207);
    EXPECT_LT(after, 10u);
    EXPECT_GT(before, 97000u);
  }
  // A run of only 21 scans checks that the last values before and after the 0.5 wrap do not depend
  // on the run length. Scan 20 starts at 97500, plus 621 for record 207, giving 98121.
  Bytes b = generate({"--scans", "21", "--start-time", "0.5"});
  EXPECT_EQ(timerOf(b, kDefault, 20, 207), 98121u);
  EXPECT_EQ(timerOf(b, kDefault, 21, 0), 0u);
}

// Runs with the same seed must produce identical bytes. A different seed must change the data
// while leaving the header, the syncseq words and every timer as they were.
TEST(Scangen, SameSeedSameBytesOtherSeedOtherScene) {
  REQUIRE_BINARY();
  Bytes a = generate({"--seed", "7", "--scans", "50"});
  Bytes again = generate({"--seed", "7", "--scans", "50"});
  Bytes other = generate({"--seed", "8", "--scans", "50"});
  EXPECT_EQ(a, again);
  ASSERT_EQ(a.size(), other.size());
  EXPECT_NE(a, other);
  // The seed shapes the scene, not the layout or the clock.
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 47), Bytes(other.begin(), other.begin() + 47));
  for (int s = 1; s <= 50; ++s) {
    EXPECT_EQ(u16(a, kDefault.blockAt(s)), u16(other, kDefault.blockAt(s)));
    for (int i = 0; i < 208; ++i) ASSERT_EQ(timerOf(a, kDefault, s, i), timerOf(other, kDefault, s, i));
  }

  // "-o -" sends the recording to stdout, and the bytes must match those of the file written with
  // the same seed.
  RunResult piped = run({"-o", "-", "--seed", "7", "--scans", "50"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, std::string(a.begin(), a.end()));
}

// With the same seed, each 5-byte record must equal the first 5 bytes of the matching 8-byte
// record, which means only the 3 timer bytes are left out.
TEST(Scangen, FiveByteRecordsAreEightByteRecordsWithoutTimer) {
  REQUIRE_BINARY();
  const Layout five{47, 5, 208};
  Bytes b8 = generate({"--seed", "3", "--scans", "5"});
  Bytes b5 = generate({"--seed", "3", "--scans", "5", "--nbytes", "5"});
  // Each block is 2 + 5 * 208 = 1042 bytes and holds a syncseq word of 1040.
  ASSERT_EQ(b5.size(), 47u + 5 * 1042);
  for (int s = 1; s <= 5; ++s) {
    EXPECT_EQ(u16(b5, five.blockAt(s)), 1040u);
    for (int i = 0; i < 208; ++i)
      for (int k = 0; k < 5; ++k)
        ASSERT_EQ(b5[five.recordAt(s, i) + std::size_t(k)], b8[kDefault.recordAt(s, i) + std::size_t(k)]);
  }
}

TEST(Scangen, CutTruncatesTheFile) {
  REQUIRE_BINARY();
  Bytes full = generate({"--scans", "4"});
  // The cuts fall at the start of the file, inside the header, 3 bytes into block 2 (at 47 + 1666
  // = 1713 plus 3), at the full size, and past it.
  for (std::size_t cut : {std::size_t(0), std::size_t(46), std::size_t(47 + 1666 + 3), full.size(),
                          full.size() + 1000}) {
    SCOPED_TRACE(cut);
    Bytes b = generate({"--scans", "4", "--cut", std::to_string(cut)});
    // A cut at or beyond the full size leaves the whole file, so the result is never longer than
    // the clean recording.
    std::size_t want = cut < full.size() ? cut : full.size();
    EXPECT_EQ(b, Bytes(full.begin(), full.begin() + std::ptrdiff_t(want)));
  }
}

TEST(Scangen, BadSyncseqChangesOnlyThatWord) {
  REQUIRE_BINARY();
  Bytes clean = generate({"--scans", "5"});
  // A scan given without a value gets a syncseq one above the expected 1664. A value after the
  // colon is written as given.
  Bytes bad = generate({"--scans", "5", "--bad-syncseq", "2", "--bad-syncseq", "4:0x8000"});
  ASSERT_EQ(bad.size(), clean.size());
  EXPECT_EQ(u16(bad, kDefault.blockAt(2)), 1665u);
  EXPECT_EQ(u16(bad, kDefault.blockAt(4)), 0x8000u);
  for (std::size_t k = 0; k < clean.size(); ++k) {
    // The subtraction is unsigned, so when k lies before the block it wraps to a huge number. Only
    // k = blockAt and blockAt + 1 give a result below 2.
    bool syncByte = k - kDefault.blockAt(2) < 2 || k - kDefault.blockAt(4) < 2;
    if (!syncByte) {
      ASSERT_EQ(bad[k], clean[k]) << k;
    }
  }
}

// Timer faults move timer counts and nothing else.
TEST(Scangen, TimerFaultsShiftTheTimer) {
  REQUIRE_BINARY();
  // A shift of counts applies to scans from through to, inclusive.
  struct Shift {
    int from, to;   // scans affected
    int32_t counts;
  };
  struct Case {
    Args args;
    std::vector<Shift> shifts;  // added up where they overlap
  };
  // A jump at scan s shifts every scan from s to the last, 12. A late fault shifts scan s only.
  // Seconds convert at 1e5 counts, so 0.3 s is 30000.
  const Case cases[] = {
      {{"--jump", "5:0.3"}, {{5, 12, 30000}}},
      {{"--jump", "2:-0.25"}, {{2, 12, -25000}}},
      {{"--jump", "3:0.1", "--jump", "6:0.2"}, {{3, 12, 10000}, {6, 12, 20000}}},
      {{"--late", "3:0.05"}, {{3, 3, 5000}}},
      {{"--late", "4:0.02", "--jump", "4:-0.5"}, {{4, 4, 2000}, {4, 12, -50000}}},
  };
  Bytes clean = generate({"--scans", "12"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Args args = c.args;
    args.insert(args.end(), {"--scans", "12"});
    Bytes b = generate(args);
    ASSERT_EQ(b.size(), clean.size());
    for (int s = 1; s <= 12; ++s) {
      int32_t shift = 0;
      for (const Shift& sh : c.shifts)
        if (s >= sh.from && s <= sh.to) shift += sh.counts;
      for (int i = 0; i < 208; ++i) {
        std::size_t r = kDefault.recordAt(s, i);
        // The first 5 bytes of each record must be untouched by a timer fault.
        ASSERT_TRUE(std::equal(b.begin() + std::ptrdiff_t(r), b.begin() + std::ptrdiff_t(r + 5),
                               clean.begin() + std::ptrdiff_t(r)));
        // Adding 200000 keeps the sum positive before the modulo. For example, clean 10000 with a
        // shift of 2000 - 50000 gives (10000 - 48000 + 200000) % 100000 = 62000.
        uint32_t want = uint32_t((int32_t(timerOf(clean, kDefault, s, i)) + shift + 200000) % 100000);
        ASSERT_EQ(timerOf(b, kDefault, s, i), want) << "scan " << s << " index " << i;
      }
    }
  }
}

// A glitch changes a single record's timer by at least about 0.05 s along the 100000-count circle
// and leaves every other byte alone.
TEST(Scangen, GlitchesAreSingleFarOffTimerValues) {
  REQUIRE_BINARY();
  Bytes clean = generate({"--scans", "40"});
  Bytes b = generate({"--scans", "40", "--glitch-rate", "0.01"});
  ASSERT_EQ(b.size(), clean.size());
  int glitches = 0;
  for (int s = 1; s <= 40; ++s)
    for (int i = 0; i < 208; ++i) {
      std::size_t r = kDefault.recordAt(s, i);
      ASSERT_TRUE(std::equal(b.begin() + std::ptrdiff_t(r), b.begin() + std::ptrdiff_t(r + 5),
                             clean.begin() + std::ptrdiff_t(r)));
      // d can be negative or cross the wrap. The next two lines fold it into the shorter distance
      // around the circle.
      int32_t d = int32_t(timerOf(b, kDefault, s, i)) - int32_t(timerOf(clean, kDefault, s, i));
      if (d == 0) continue;
      ++glitches;
      // For example, d = -97000 gives an off of 3000 and a dist of 3000. The same dist comes from
      // d = 3000.
      int32_t off = ((d % 100000) + 100000) % 100000;  // forward distance on the circle
      int32_t dist = off < 50000 ? off : 100000 - off;
      EXPECT_GE(dist, 4999);
      EXPECT_LE(dist, 50000);
    }
  // 8320 measurements at 1%: a count far outside 20..200 would mean a broken rate.
  EXPECT_GT(glitches, 20);
  // 40 scans of 208 records is 8320, so the expected count is about 83.
  EXPECT_LT(glitches, 200);
  // Regenerating with the same options gives identical glitches, so they are reproducible from the
  // options alone.
  EXPECT_EQ(generate({"--scans", "40", "--glitch-rate", "0.01"}), b);
}

// A scanner looking down from a few hundred metres across a +-30 degree sweep.
TEST(Scangen, SceneIsPlausible) {
  REQUIRE_BINARY();
  const int scans = 800;
  Bytes b = generate({"--scans", std::to_string(scans)});
  int lost = 0, negative = 0, positive = 0, wrappingSweeps = 0;
  for (int s = 1; s <= scans; ++s) {
    // The angle is a 16-bit word at record offset 3 and the range is a 16-bit word at offset 0.
    uint32_t a0 = u16(b, kDefault.recordAt(s, 0) + 3), a1 = u16(b, kDefault.recordAt(s, 207) + 3);
    EXPECT_NEAR(double(a1) - double(a0), 3000.0, 3.0);  // 60 degrees at 0.02 degree a count
    EXPECT_GT(a0, 10000u);                              // the count carries a revolution offset
    // Counts a sweep whose start and end fall in different multiples of 10000.
    if (a0 / 10000 != a1 / 10000) ++wrappingSweeps;
    for (int i = 0; i < 208; ++i) {
      std::size_t r = kDefault.recordAt(s, i);
      uint32_t range = u16(b, r);
      // The byte at offset 2 is read as signed, so values from 128 up count as negative.
      int8_t byte = int8_t(b[r + 2]);
      if (range == 0) ++lost;
      else ASSERT_TRUE(range > 20000 && range < 65000) << range;  // 160 m .. 520 m
      negative += byte < 0;
      positive += byte > 0;
    }
  }
  // 800 scans of 208 records is 166400. Under 1% of records may have zero range, over 2% must hold
  // a negative byte and over half a positive one.
  const int total = scans * 208;
  EXPECT_LT(lost, total / 100);
  EXPECT_GT(negative, total / 50);
  EXPECT_GT(positive, total / 2);
  EXPECT_GT(wrappingSweeps, 0);       // where the last four digits of the angle wrap...
  EXPECT_LT(wrappingSweeps, scans);   // ...but only sometimes
}

// Usage errors exit with 2, a failure to write exits with 1, and help and version exit with 0.
TEST(Scangen, UsageAndBadOptions) {
  REQUIRE_BINARY();
  struct Case {
    Args args;
    int status;
    bool onStdout;
  };
  // The rejected values sit beside ones other tests accept: nbytes 6 against 5 and 8, start time 1
  // against 0.99999, nmeas 40000 against 1000, jump scan 0 against scans counted from 1, and
  // --seconds together with --scans.
  const Case cases[] = {
      {{"-h"}, 0, true},
      {{"--help"}, 0, true},
      {{"--bogus", "-o", "x"}, 2, false},
      {{"--scans", "3"}, 2, false},  // no output named
      {{"-o", "x", "--nbytes", "6"}, 2, false},
      {{"-o", "x", "--seconds", "1", "--scans", "3"}, 2, false},
      {{"-o", "x", "--start-time", "1"}, 2, false},
      {{"-o", "x", "--nmeas", "40000"}, 2, false},
      {{"-o", "x", "--jump", "0:1"}, 2, false},
      {{"-o", "x", "--late", "3"}, 2, false},
      {{"-o", "x", "--jump", "1:1e308"}, 2, false},  // two would add up to no time at all
      {{"-o", "x", "--late", "2:-1e10"}, 2, false},
      {{"-o", "x", "--no-header", "--angleid", "3"}, 2, false},
      {{"-o", "x", "--header-word", "46:1"}, 2, false},
      {{"-o", "x", "--seed"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    // Help goes to stdout, while errors put the usage text on stderr.
    const std::string& text = c.onStdout ? r.out : r.err;
    EXPECT_NE(text.find("usage: scangen -o FILE"), std::string::npos);
    // A usage error is one line on the error stream, nothing on the output.
    if (c.status == 2) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  // The expected version line is the word scangen followed by the contents of the VERSION file,
  // including any trailing newline.
  RunResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "scangen " + readFile(SCANLIST_SOURCE_DIR "/VERSION"));
  EXPECT_EQ(version.err, "");
  // An output path inside a missing directory is a run-time failure, status 1, not a usage error.
  EXPECT_EQ(run({"-o", tempDir() + "/no/such/dir/f.bin"}).status, 1);
}

// The truth file lists each fault whose bytes are in the file, in file
// order, and the bytes bear it out: a glitch is the one timer that differs
// from the clean recording's, by its size.
TEST(Scangen, TruthListsEveryInjectedFault) {
  REQUIRE_BINARY();
  const std::string truthPath = tempDir() + "/truth.json";
  // Every call writes to the same truth path, so each result is read before the next run
  // overwrites it.
  auto truthOf = [&](Args args) {
    args.insert(args.end(), {"--truth", truthPath});
    generate(args);
    return readFile(truthPath);
  };
  // A clean recording: an empty list.
  EXPECT_EQ(truthOf({"--scans", "20"}), "[]\n");

  // The syncseq at scan 6 is given the expected value 1664, and the jump of 2 s is a whole
  // multiple of 100000 counts. Neither changes any byte.
  const Args faults = {"--scans", "40", "--glitch-rate", "0.003", "--jump", "10:0.3", "--late", "20:-0.05",
                       "--bad-syncseq", "5:0x8000", "--bad-syncseq", "6:1664", "--jump", "30:2"};
  const std::string truth = truthOf(faults);
  // The comparison run keeps the timer faults but drops the glitches and syncseq faults, so any
  // timer that differs between the two can only be a glitch.
  Args cleanArgs = {"--scans", "40", "--jump", "10:0.3", "--late", "20:-0.05", "--jump", "30:2"};
  Bytes clean = generate(cleanArgs);
  Args faultArgs = faults;
  Bytes b = generate(faultArgs);
  // Each fault on a line of its own; the glitches checked against the bytes.
  std::vector<std::string> lines;
  // Splits the truth on newlines. Text after the final newline is dropped, which is empty when the
  // output ends in one.
  for (std::size_t at = 0, end; (end = truth.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(truth.substr(at, end - at));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "[");
  EXPECT_EQ(lines.back(), "]");
  int glitches = 0;
  std::vector<std::string> others;
  // The first and last lines are the brackets, and every other line holds one fault.
  for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
    std::string line = lines[k];
    // Every entry but the last ends with a comma, which would break the exact match below.
    if (!line.empty() && line.back() == ',') line.pop_back();
    int block = 0, index = 0;
    double size = 0;
    // sscanf returns 3 only if the whole glitch pattern matched up to the size. Any other kind
    // stops at the literal "glitch" and is kept for the exact comparison.
    if (std::sscanf(line.c_str(), "  {\"kind\":\"glitch\",\"block\":%d,\"index\":%d,\"size\":%lf}", &block, &index,
                    &size) == 3) {
      ++glitches;
      // Blocks are the scans counted from 1, while the truth counts records from 1, hence index -
      // 1.
      int32_t d = int32_t(timerOf(b, kDefault, block, index - 1)) - int32_t(timerOf(clean, kDefault, block, index - 1));
      // Maps d into -50000 to 49999. For example, 97000 becomes (247000 % 100000) - 50000, which
      // is -3000.
      d = ((d % 100000) + 150000) % 100000 - 50000;  // signed distance on the circle
      EXPECT_NEAR(d, size * 1e5, 1.5) << line;
    } else {
      others.push_back(line);
    }
  }
  // Every glitch listed must match exactly one changed timer, with none missing from the list.
  int differing = 0;
  for (int s = 1; s <= 40; ++s)
    for (int i = 0; i < 208; ++i) differing += timerOf(b, kDefault, s, i) != timerOf(clean, kDefault, s, i);
  EXPECT_EQ(glitches, differing);
  EXPECT_GT(glitches, 5);
  // A whole-second jump and a syncseq written as expected leave the bytes as
  // they were: no fault.
  EXPECT_EQ(others, (std::vector<std::string>{
                        "  {\"kind\":\"syncseq\",\"block\":5,\"index\":0,\"size\":null,\"value\":-32768,\"expected\":1664}",
                        "  {\"kind\":\"jump\",\"block\":10,\"index\":1,\"size\":0.3}",
                        "  {\"kind\":\"late\",\"block\":20,\"index\":1,\"size\":-0.05}",
                    }));

  // Only what reaches the file: faults after a cut are not in it, and the
  // cut tells where it falls; a 5-byte file carries no timer faults.
  struct Row {
    Args args;
    std::string truth;
  };
  // blockAt(8) is 47 + 7 * 1666 = 11709, so a cut at 11710 lands in block 8's syncseq and drops
  // the fault there. The cut 47 + 3 * 1666 + 2 + 7 = 5054 stops before the last timer byte of
  // block 4's first record, so that jump is not listed. In the huge-scan row, 5000 - 3381 = 1619 =
  // 202 * 8 + 3, which puts the cut in record 203 counted from 1. With 5-byte records there is no
  // timer, so no fault is listed.
  const Row rows[] = {
      {{"--scans", "10", "--bad-syncseq", "3", "--bad-syncseq", "8", "--cut", std::to_string(47 + 7 * 1666 + 1)},
       "[\n  {\"kind\":\"syncseq\",\"block\":3,\"index\":0,\"size\":null,\"value\":1665,\"expected\":1664},\n"
       "  {\"kind\":\"cut\",\"block\":8,\"index\":0,\"size\":11710}\n]\n"},
      {{"--scans", "10", "--jump", "4:0.1", "--cut", std::to_string(47 + 3 * 1666 + 2 + 7)},
       "[\n  {\"kind\":\"cut\",\"block\":4,\"index\":1,\"size\":5054}\n]\n"},
      {{"--scans", "10", "--no-header", "--cut", "100"}, "[\n  {\"kind\":\"cut\",\"block\":0,\"index\":0,\"size\":100}\n]\n"},
      {{"--scans", "10", "--cut", std::to_string(47 + 10 * 1666)}, "[]\n"},
      // A block count whose file size wraps past 2^64 to just 437 bytes.
      {{"--scans", "11072475434399491", "--cut", "5000"},
       "[\n  {\"kind\":\"cut\",\"block\":3,\"index\":203,\"size\":5000}\n]\n"},
      {{"--scans", "10", "--nbytes", "5", "--jump", "3:0.2", "--late", "4:0.1", "--glitch-rate", "0.5"}, "[]\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    EXPECT_EQ(truthOf(r.args), r.truth);
  }

  // Where the truth cannot go.
  const std::string out = tempDir() + "/rec.bin";
  // The truth may be neither the recording itself nor a directory, and both give status 1. A
  // --truth with nothing after it is a usage error.
  EXPECT_EQ(run({"-o", out, "--truth", out}).status, 1);
  EXPECT_EQ(run({"-o", out, "--truth", tempDir()}).status, 1);
  RunResult noValue = run({"-o", out, "--truth"});
  EXPECT_EQ(noValue.status, 2);
  EXPECT_NE(noValue.err.find("option --truth needs a value"), std::string::npos);
}

}  // namespace
