// The listing of a whole run against an independent model: the recording is
// decoded here, the times come from the reference time model, every field is
// rendered with the slow exact reference renderer, and the program's listing
// must match byte for byte.  Catches any text reused for the wrong value, any
// record decoded wrongly and any time reconstructed wrongly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>

#include "convert.h"
#include "files_internal.h"
#include "harness.h"
#include "recordings.h"
#include "reference_fixed.h"
#include "reference_time.h"
#include "seed.h"

namespace {

std::string integerField(int w, long long v) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// The example record with another range count.
std::string rangeRecord(int irange) {
  std::string r = kExampleRecord;
  r[0] = static_cast<char>(irange & 0xff);
  r[1] = static_cast<char>(irange >> 8);
  return r;
}

struct Units {
  double urange, uangle, utimer;
};

std::string expectedListing(const std::string& file, int nmeas, int nbytes, long start, double t0,
                            const Units& u, int firstscan, int lastscan) {
  std::string out;
  long block = 2 + static_cast<long>(nbytes) * nmeas;
  long at = start - 1 + static_cast<long>(firstscan - 1) * block;
  reference::TimeModel times(nmeas, t0, firstscan);
  for (int scan = firstscan; scan <= lastscan; ++scan, at += block) {
    for (int i = 1; i <= nmeas; ++i) {
      const unsigned char* r = reinterpret_cast<const unsigned char*>(file.data()) + at + 2 + (i - 1) * nbytes;
      int irange = r[0] | (r[1] << 8);
      int ibyte = static_cast<int8_t>(r[2]);
      int iangle = r[3] | (r[4] << 8);
      int itimer = nbytes == 8 ? (r[5] | (r[6] << 8) | (r[7] << 16)) : 0;
      double traw = u.utimer * itimer;
      reference::Times t = times.next(i, scan == firstscan, traw);
      out += integerField(7, scan) + integerField(4, i) +
             reference::fixed64(9, 3, u.urange * irange) + integerField(4, ibyte) +
             reference::fixed64(9, 3, u.uangle * (2 * (iangle % 10000))) + integerField(6, t.nsec) +
             reference::fixed64(9, 5, traw) + reference::fixed64(11, 7, t.thr) + "\r\n";
    }
  }
  return out;
}

}  // namespace

TEST(Listing, MatchesAnIndependentRenderingOfTheRecording) {
  const Units defaults{0.008f, 0.01f, 1e-5f};
  struct Case {
    const char* what;
    std::string file;
    std::string answers;
    int nbytes;
    long start;
    double t0;
    int first, last;
  } cases[] = {
      {"header, glitches, jumps, late blocks",
       generateRecording({"--seconds", "12", "--seed", "11", "--glitch-rate", "0.002", "--jump", "100:0.3",
                          "--late", "200:0.05"}),
       "scan.bin\n23 59.75 1 480 t t\n", 8, 48, 23 + 59.75 * (1.0 / 60), 1, 480},
      {"no header, from scan 45", generateRecording({"--seconds", "4", "--seed", "5", "--no-header"}),
       "scan.bin\n0 0.5 45 160 t f\n", 8, 1675, 0.5 * (1.0 / 60), 45, 160},
      {"thr crossing 1 hour, timer jumping back", generateRecording({"--seconds", "3", "--seed", "2", "--jump", "50:-0.4"}),
       "scan.bin\n0 59.98 1 120 t t\n", 8, 48, 59.98 * (1.0 / 60), 1, 120},
      {"thr crossing 10 hours", generateRecording({"--seconds", "3", "--seed", "4"}), "scan.bin\n9 59.98 1 120 t t\n", 8, 48,
       9 + 59.98 * (1.0 / 60), 1, 120},
      {"thr crossing 100 hours", generateRecording({"--seconds", "3", "--seed", "6"}), "scan.bin\n99 59.98 1 120 t t\n", 8, 48,
       99 + 59.98 * (1.0 / 60), 1, 120},
      {"negative hours crossing zero", generateRecording({"--seconds", "3", "--seed", "8"}), "scan.bin\n-1 59.98 1 120 t t\n", 8,
       48, -1 + 59.98 * (1.0 / 60), 1, 120},
      {"thr from zero", generateRecording({"--seconds", "2", "--seed", "10"}), "scan.bin\n0 0 1 80 t t\n", 8, 48, 0.0, 1, 80},
      {"5-byte records", generateRecording({"--seconds", "2", "--seed", "9", "--nbytes", "5"}), "scan.bin\n6 0 1 80 t t\n", 5, 48,
       6.0, 1, 80},
      {"thr from zero, from scan 120 (second 3)",
       generateRecording({"--seconds", "4", "--seed", "12", "--glitch-rate", "0.002"}),
       "scan.bin\n0 0 120 160 t t\n", 8, 48, 0.0, 120, 160},
      // Range counts 1000 and 33768 (1000 + 2^15) in turn: texts remembered
      // by a range count cut to 15 bits would show 8.000 on every line.
      {"range counts differing only in bit 15",
       std::string(1674, '\0') + blocks(1, 104, rangeRecord(1000) + rangeRecord(33768), 1664),
       "scan.bin\n10 0 1 1 t f\n", 8, 1675, 10.0, 1, 1},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", c.file}};
    job.input = c.answers;
    RunResult r = runScanlist(job);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    std::string expected = expectedListing(c.file, 208, c.nbytes, c.start, c.t0, defaults, c.first, c.last);
    ASSERT_EQ(r.listing.size(), expected.size()) << c.what;
    // Report the first differing line rather than megabytes.
    size_t at = 0;
    while (at < expected.size() && r.listing[at] == expected[at]) ++at;
    if (at < expected.size()) {
      size_t line = at / 61 * 61;
      ADD_FAILURE() << c.what << ": line " << at / 61 + 1 << "\n got: " << r.listing.substr(line, 59)
                    << "\nwant: " << expected.substr(line, 59);
    }
  }
}

// The listing writer reuses and advances the text of thr instead of rendering
// it on every line; over random walks of thr, forwards and back, with steps
// from far below to far above the field's last digit, every text must still
// be the exact one.  SCANLIST_SEED=<n> repeats a run.
TEST(Listing, ThrTextsMatchTheRendererOverRandomWalks) {
  std::string dir = makeTempDir();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::vector<double> thrs;
  {
    ListingFile file;
    openListingFile(file);
    auto writer = std::make_unique<ListingWriter>(&file);
    const ScanLayout layout = defaultLayout();
    uint64_t state = 0x9e3779b97f4a7c15ull ^ testSeed();
    auto next = [&] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    auto uniform = [&] { return static_cast<double>(next() >> 11) * 0x1.0p-53; };
    const double starts[] = {-0.001, 0.0, 0.9999, 9.9999, 99.9999, 998.999, 23.5, 1000.5};
    for (double start : starts) {
      double thr = start;
      for (int k = 0; k < 20000; ++k) {
        double step = std::pow(10.0, -11 + 8 * uniform());  // 1e-11 .. 1e-3 hours
        thr += (next() % 50 == 0) ? -step : step;
        // Now and then a value right on a half of the last digit.
        if (next() % 1000 == 0) thr = (std::floor(thr * 1e7) + 0.5) / 1e7;
        writeListingLine(*writer, layout, 1, 1, Measurement{}, TimedMeasurement{0, thr, 0, {}, 0});
        thrs.push_back(thr);
      }
    }
    closeListingFile(file);
  }
  std::string listing = readFile("scanlist.out");
  ASSERT_EQ(chdir(cwd), 0);
  removeTree(dir);
  ASSERT_EQ(listing.size(), thrs.size() * 61);
  int shown = 0;
  for (size_t k = 0; k < thrs.size() && shown < 5; ++k) {
    std::string want = reference::fixed64(11, 7, thrs[k]);
    std::string got = listing.substr(k * 61 + 48, 11);
    if (got != want) {
      ADD_FAILURE() << "thr " << std::hexfloat << thrs[k] << ": got '" << got << "' want '" << want << "'";
      ++shown;
    }
  }
}

// The writer keeps range, angle and time texts by raw count, valid only for
// the units they were made with.  A process that converts twice (the
// fuzzers do) must not show the first run's texts for the second's units;
// a second run with the same units may keep them.
TEST(Listing, TextsKeptByCountFollowTheRunsUnits) {
  std::string dir = makeTempDir();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ScanLayout usual = defaultLayout();
  ScanLayout other = usual;
  other.urange = 0.002;
  other.uangle = -0.005;
  other.utimer = 2e-5;
  ScanLayout negativeZero = usual;
  negativeZero.urange = -0.0;
  ScanLayout zero = usual;
  zero.urange = 0.0;
  const ScanLayout runs[] = {usual, other, other, usual, zero, negativeZero, zero};
  Measurement m;
  m.irange = 12345;
  m.iangle = 23456;
  m.itimer = 45678;
  std::string want;
  {
    ListingFile file;
    openListingFile(file);
    auto writer = std::make_unique<ListingWriter>(nullptr);
    for (const ScanLayout& layout : runs) {
      startListingWriter(*writer, &file, layout);
      m.traw = timerTime(layout, m.itimer);
      writeListingLine(*writer, layout, 1, 1, m, TimedMeasurement{m.traw, 10.5, 0, {}, m.traw});
      want += reference::fixed64(9, 3, rangeOf(layout, m)) + "|" + reference::fixed64(9, 3, angleOf(layout, m)) +
              "|" + reference::fixed64(9, 5, m.traw) + "\n";
    }
    closeListingFile(file);
  }
  std::string listing = readFile("scanlist.out");
  ASSERT_EQ(chdir(cwd), 0);
  removeTree(dir);
  ASSERT_EQ(listing.size(), std::size(runs) * 61);
  std::string got;
  for (std::size_t k = 0; k < std::size(runs); ++k)
    got += listing.substr(k * 61 + 11, 9) + "|" + listing.substr(k * 61 + 24, 9) + "|" +
           listing.substr(k * 61 + 39, 9) + "\n";
  EXPECT_EQ(got, want);
}
