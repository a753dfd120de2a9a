// The conversion: time reconstruction in-process, and whole runs over small
// recordings built byte by byte (header report, both record layouts, wrong
// record sizes, cut files, scan ranges, listing on and off).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "convert.h"
#include "harness.h"
#include "recordings.h"
#include "reference_time.h"

namespace {

constexpr int kNmeas = 208;
const double kDt = 0.025 / 832;
// The timer unit of the usual header: 1e-5 in single precision.
const double kU = static_cast<double>(1e-5f);

double hours(double tacc, int nsec, double t0) {
  double s = tacc + static_cast<double>(nsec);
  double h = s * (1.0 / 3600.0);
  return h + t0;
}

}  // namespace

TEST(TimeTracker, StartValues) {
  TimeTracker t = makeTimeTracker(kNmeas, 10.0, 1);
  EXPECT_EQ(t.dt, 0.025 / 832);
  EXPECT_EQ(t.gap, 0.025 - (0.025 / 832) * 208);
  EXPECT_EQ(t.nsec, 0);
  EXPECT_EQ(makeTimeTracker(kNmeas, 10.0, 39).nsec, 0);
  EXPECT_EQ(makeTimeTracker(kNmeas, 10.0, 40).nsec, 1);
  EXPECT_EQ(makeTimeTracker(kNmeas, 10.0, 80).nsec, 2);
}

struct TimeStep {
  const char* what;
  double tlast;    // state before the call (negative: keep the previous)
  bool subst;      // state before the call
  int i;
  bool firstBlock;
  double traw;
  double tacc;     // expected
  int nsecDelta;   // expected increase of nsec
  bool substAfter;
  TimeDecision decision;
};

TEST(TimeTracker, Decisions) {
  const TimeStep steps[] = {
      {"first call takes the timer", 0, false, 1, true, 0.5, 0.5, 0, false, TimeDecision::Within},
      {"within tolerance", 0.2, false, 50, false, 0.2 + kDt, 0.2 + kDt, 0, false, TimeDecision::Within},
      {"wrap within a block", 0.99998, false, 50, false, 0.00001, 0.00001, 1, false, TimeDecision::NewSecond},
      {"wrap between blocks", 0.995, false, 1, false, 0.0137, 0.0137, 1, false, TimeDecision::NewSecond},
      {"single glitch replaced", 0.2, false, 50, false, 0.4, 0.2 + kDt, 0, true, TimeDecision::Replaced},
      {"glitch after a replacement is taken", 0.2, true, 10, false, 0.4, 0.4, 0, false, TimeDecision::Taken},
      {"late block taken at i = 1", 0.5, true, 1, false, 0.5 + 0.01875 + 0.05, 0.5 + 0.01875 + 0.05, 0, false, TimeDecision::Taken},
      {"late block clears nothing more", 0.5, false, 1, false, 0.6, 0.6, 0, false, TimeDecision::Taken},
      {"timer backwards half a second", 0.7, false, 20, false, 0.2, 0.7 + kDt, 0, true, TimeDecision::Replaced},
      {"timer forwards half a second", 0.2, false, 20, false, 0.7, 0.2 + kDt, 0, true, TimeDecision::Replaced},
      {"forwards nearly a second is no new second", 0.0001, false, 20, false, 0.9995, 0.0001 + kDt, 0, true, TimeDecision::Replaced},
      {"NaN timer counts as within", 0.2, true, 20, false, std::nan(""), std::nan(""), 0, true, TimeDecision::Within},
      // 0.029999999716 off its prediction: outside the single-precision 0.03
      // (0.029999999329), inside the double 0.03.
      {"first of a block: tolerance 0.03 in single precision", 20000 * kU, true, 1, false, 18875 * kU,
       18875 * kU, 0, false, TimeDecision::Taken},
      // 0.99875 below its prediction: more than 1 - 0.03, less than 1 - 0.001.
      {"first of a block: a new second past 1 - 0.03", 0.98, false, 1, false, 0, 0, 1, false,
       TimeDecision::NewSecond},
  };
  for (const auto& s : steps) {
    TimeTracker t = makeTimeTracker(kNmeas, 10.0, 1);
    t.tlast = s.tlast;
    t.subst = s.subst;
    t.nsec = 5;
    TimedMeasurement m = timeMeasurement(t, s.i, s.firstBlock, s.traw);
    if (std::isnan(s.tacc)) {
      EXPECT_TRUE(std::isnan(m.tacc)) << s.what;
    } else {
      EXPECT_EQ(m.tacc, s.tacc) << s.what;
      EXPECT_EQ(m.thr, hours(s.tacc, 5 + s.nsecDelta, 10.0)) << s.what;
    }
    EXPECT_EQ(m.nsec, 5 + s.nsecDelta) << s.what;
    EXPECT_EQ(t.nsec, 5 + s.nsecDelta) << s.what;
    EXPECT_EQ(t.subst, s.substAfter) << s.what;
    EXPECT_EQ(m.decision, s.decision) << s.what;
    EXPECT_TRUE(std::isnan(s.tacc) ? std::isnan(t.tlast) : t.tlast == s.tacc) << s.what;
  }
}

// A timer value exactly at the tolerance from its prediction is within it,
// on either side, for the first measurement of a block and for the others.
// The marker starts set, so that an outlier decision would show by clearing
// it (i = 1) or by replacing the value (i > 1).
TEST(TimeTracker, TimerExactlyAtTheToleranceIsWithin) {
  const double tolFirst = 0.029999999329447746, tolOther = 0.0010000000474974513;
  const double gap = 0.025 - kDt * 208;
  struct Edge {
    const char* what;
    int i;
    double tpred, tol, side;
  } edges[] = {
      {"i > 1, timer below", 50, 0.5 + kDt, tolOther, -1},
      {"i > 1, timer above", 50, 0.5 + kDt, tolOther, +1},
      {"i = 1, timer below", 1, 0.5 + gap, tolFirst, -1},
      {"i = 1, timer above", 1, 0.5 + gap, tolFirst, +1},
  };
  for (const auto& e : edges) {
    double traw = e.tpred + e.side * e.tol;
    ASSERT_EQ(e.tpred - traw, -e.side * e.tol) << e.what << ": not exactly at the tolerance";
    TimeTracker t = makeTimeTracker(kNmeas, 10.0, 1);
    t.tlast = 0.5;
    t.subst = true;
    TimedMeasurement m = timeMeasurement(t, e.i, false, traw);
    EXPECT_EQ(m.tacc, traw) << e.what;
    EXPECT_TRUE(t.subst) << e.what;
    EXPECT_EQ(m.nsec, 0) << e.what;
  }
}

// thr is (tacc + nsec) times the double nearest 1/3600, not a division by
// 3600: at t0 = 0 nothing hides the last bit (3 s gives 0x1.b4e81b4e81b4ep-11
// by the product, one unit more by the division).
TEST(TimeTracker, HoursAreAProductWithTheConstant) {
  const double c3600 = 0.0002777777777777778;
  TimeTracker t = makeTimeTracker(kNmeas, 0.0, 120);
  EXPECT_EQ(timeMeasurement(t, 1, true, 0.0).thr, 3 * c3600);
  EXPECT_NE(3 * c3600, 3 / 3600.0);
  double traw = static_cast<double>(1e-5f) * 53;  // 3.00053 s: differs as well
  EXPECT_EQ(timeMeasurement(t, 2, true, traw).thr, (traw + 3) * c3600);
  EXPECT_NE((traw + 3) * c3600, (traw + 3) / 3600);
}

// Every timed value of whole generated recordings, bit for bit against the
// independent model: glitches, lasting jumps, late blocks, wraps, skipped
// scans and start epochs where the last bit of thr shows.
TEST(TimeTracker, MatchesTheIndependentModelBitForBit) {
  struct Stream {
    std::vector<std::string> gen;
    double t0;
    int firstscan;
  } streams[] = {
      {{"--seconds", "6", "--seed", "21", "--glitch-rate", "0.003", "--jump", "90:0.3", "--late", "150:0.05",
        "--no-header"},
       0.0, 120},
      {{"--seconds", "6", "--seed", "22", "--glitch-rate", "0.01", "--jump", "40:-0.4", "--no-header"}, 10.5, 1},
      {{"--seconds", "3", "--seed", "23", "--glitch-rate", "0.02", "--no-header"}, 0.0, 1},
  };
  const double utimer = static_cast<double>(1e-5f);
  for (const auto& s : streams) {
    std::string file = generateRecording(s.gen);
    const long block = 2 + 8 * kNmeas;
    const long blocksInFile = static_cast<long>(file.size() - 1674) / block;
    TimeTracker tracker = makeTimeTracker(kNmeas, s.t0, s.firstscan);
    reference::TimeModel model(kNmeas, s.t0, s.firstscan);
    int mismatches = 0;
    for (long b = s.firstscan - 1; b < blocksInFile && mismatches < 5; ++b) {
      for (int i = 1; i <= kNmeas; ++i) {
        const auto* r = reinterpret_cast<const unsigned char*>(file.data()) + 1674 + b * block + 2 + (i - 1) * 8;
        double traw = utimer * (r[5] | (r[6] << 8) | (r[7] << 16));
        bool first = b == s.firstscan - 1;
        TimedMeasurement got = timeMeasurement(tracker, i, first, traw);
        reference::Times want = model.next(i, first, traw);
        if (got.tacc != want.tacc || got.thr != want.thr || got.nsec != want.nsec) {
          ADD_FAILURE() << s.gen[3] << ": block " << b + 1 << " i " << i << std::hexfloat << ": tacc "
                        << got.tacc << " / " << want.tacc << ", thr " << got.thr << " / " << want.thr
                        << ", nsec " << got.nsec << " / " << want.nsec;
          ++mismatches;
        }
      }
    }
  }
}

TEST(TimeTracker, ReplacementsAndAcceptancesAlternate) {
  TimeTracker t = makeTimeTracker(kNmeas, 10.0, 1);
  const double base = 0.1;
  std::vector<double> taccs;
  // First block: a glitch at 3, a lasting jump of 0.2 s from 6, a glitch at 9.
  for (int i = 1; i <= 10; ++i) {
    double raw = base + (i - 1) * kDt + (i == 3 ? 0.3 : 0) + (i >= 6 ? 0.2 : 0) + (i == 9 ? 0.3 : 0);
    taccs.push_back(timeMeasurement(t, i, true, raw).tacc);
  }
  EXPECT_EQ(taccs[2], taccs[1] + kDt);               // glitch replaced
  EXPECT_EQ(taccs[3], base + 3 * kDt);               // back on track: taken, marker kept
  EXPECT_EQ(taccs[5], base + 5 * kDt + 0.2);         // next outlier accepted
  EXPECT_EQ(taccs[6], base + 6 * kDt + 0.2);         // the jump is followed
  EXPECT_EQ(taccs[8], taccs[7] + kDt);               // the next glitch replaced again
  EXPECT_EQ(taccs[9], base + 9 * kDt + 0.2);
  EXPECT_TRUE(t.subst);
}

TEST(TimeTracker, FiveByteFilesNeverLeaveTheirSecond) {
  TimeTracker t = makeTimeTracker(kNmeas, 10.0, 80);
  for (int block = 0; block < 100; ++block)
    for (int i = 1; i <= kNmeas; ++i) {
      TimedMeasurement m = timeMeasurement(t, i, block == 0, 0.0);
      ASSERT_EQ(m.tacc, 0.0);
      ASSERT_EQ(m.nsec, 2);
      ASSERT_EQ(m.thr, hours(0.0, 2, 10.0));
    }
}

// ---------------------------------------------------------------- decoding

TEST(Decoding, RecordsWithTheDefaultUnits) {
  struct Row {
    const char* what;
    std::string bytes;
    int32_t irange;
    int ibyte;
    int32_t iangle;
    int32_t itimer;
    double range, angle, traw;
  };
  const Row rows[] = {
      {"8-byte example", kExampleRecord, 10000, -2, 12345, 50000, 80.0000037997961, 46.89999895170331,
       0.4999999873689376},
      {"5-byte example", kExampleRecord.substr(0, 5), 10000, -2, 12345, 0, 80.0000037997961,
       46.89999895170331, 0},
      {"angle count 20000 is angle 0, byte 0x80", std::string("\0\0\x80\x20\x4e\0\0\0", 8), 0, -128,
       20000, 0, 0, 0, 0},
      {"largest counts", std::string(8, '\xff'), 65535, -1, 65535, 16777215,
       65535 * static_cast<double>(0.008f), 11070 * static_cast<double>(0.01f),
       16777215 * static_cast<double>(1e-5f)},
  };
  const ScanLayout layout = defaultLayout();
  for (const Row& r : rows) {
    Measurement m;
    decodeMeasurement(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size() == 8, layout, m);
    EXPECT_EQ(m.irange, r.irange) << r.what;
    EXPECT_EQ(m.ibyte, r.ibyte) << r.what;
    EXPECT_EQ(m.iangle, r.iangle) << r.what;
    EXPECT_EQ(m.itimer, r.itimer) << r.what;
    EXPECT_EQ(rangeOf(layout, m), r.range) << r.what;
    EXPECT_EQ(angleOf(layout, m), r.angle) << r.what;
    EXPECT_EQ(m.traw, r.traw) << r.what;
  }
  EXPECT_EQ(decodeSyncseq(reinterpret_cast<const unsigned char*>("\x80\x06")), 1664);
  EXPECT_EQ(decodeSyncseq(reinterpret_cast<const unsigned char*>("\x00\x80")), -32768);
}

TEST(Decoding, HeaderFieldsAndLayout) {
  std::string h = header(5, 12, 3, 0xfffe);
  h[13] = static_cast<char>(0x80);  // nmeas word 0x800c, negative
  ScanHeader s = decodeHeader(reinterpret_cast<const unsigned char*>(h.data()));
  EXPECT_EQ(s.hbytes, 47);
  // The high word of the header-bytes value begins at byte 1, not 2.
  const struct {
    unsigned char b0, b1, b2, b3;
    int32_t hbytes;
  } words[] = {{47, 1, 0, 0, 65839},
               {0x00, 0x80, 0, 0, 8355840},
               {0xff, 0xff, 0xff, 0x7f, -65537},
               {0x00, 0x00, 0x80, 0, INT32_MIN}};
  for (const auto& w : words) {
    std::string hh = h;
    hh[0] = static_cast<char>(w.b0), hh[1] = static_cast<char>(w.b1);
    hh[2] = static_cast<char>(w.b2), hh[3] = static_cast<char>(w.b3);
    EXPECT_EQ(decodeHeader(reinterpret_cast<const unsigned char*>(hh.data())).hbytes, w.hbytes)
        << int(w.b0) << " " << int(w.b1) << " " << int(w.b2);
  }
  EXPECT_EQ(s.scanbytes, -2);
  EXPECT_EQ(s.nbytes, 5);
  EXPECT_EQ(s.nmeas, -32756);
  EXPECT_EQ(s.urange, 0.008f);
  EXPECT_EQ(s.uangle, 0.01f);
  EXPECT_EQ(s.utimer, 1e-5f);
  EXPECT_EQ(s.angleid, 3);
  ScanLayout l = layoutOf(s);
  EXPECT_EQ(l.nmeas, -32756);
  EXPECT_EQ(l.nbytes, 5);
  EXPECT_EQ(l.urange, 0.00800000037997961);
  EXPECT_EQ(expectedSyncseq(l), static_cast<int32_t>(5u * static_cast<uint32_t>(-32756)));
  ScanLayout d = defaultLayout();
  EXPECT_EQ(d.nmeas, 208);
  EXPECT_EQ(d.nbytes, 8);
  EXPECT_EQ(d.utimer, 9.999999747378752e-06);
  EXPECT_EQ(expectedSyncseq(d), 1664);
}

// ---------------------------------------------------------------- whole runs

namespace {

const std::string kRecord5("\x10\x27\xFE\x39\x30", 5);

// The header report and the empty line after it.
std::string report(int nbytes, int nmeas, int bytesPerScan) {
  return headerReport(nbytes, nmeas, bytesPerScan) + "\r\n";
}

// The summary after a clean run, as it follows the notes.
std::string summary(const char* epoch, int scans) {
  char buf[160];
  snprintf(buf, sizeof buf, "\r\nlast epoch read: %9s\r\nnumber of scans output on scanlist.out:%7d\r\n",
           epoch, scans);
  return buf;
}

struct WholeRun {
  const char* what;
  std::string file;
  std::string answers;
  std::string out;      // after the dialogue
  std::string err;
  int status;
  std::string listing;
  bool listingExists;
};

std::string lines5(int firstScan, int scans, int nmeas, int nsec, const char* thr) {
  std::string s;
  for (int b = 0; b < scans; ++b)
    for (int i = 1; i <= nmeas; ++i) {
      char buf[80];
      snprintf(buf, sizeof buf, "%7d%4d   80.000  -2   46.900%6d  0.00000%11s\r\n", firstScan + b, i,
               nsec, thr);
      s += buf;
    }
  return s;
}

// A listing line of the example record's range, byte and angle.
std::string line(int scanno, int i, const char* time, const char* thr) {
  char buf[80];
  snprintf(buf, sizeof buf, "%7d%4d   80.000  -2   46.900     0%9s%11s\r\n", scanno, i, time, thr);
  return buf;
}

// The example record with another timer count.
std::string timed(int count) {
  std::string r = kExampleRecord;
  r[5] = static_cast<char>(count & 0xff);
  r[6] = static_cast<char>((count >> 8) & 0xff);
  r[7] = static_cast<char>((count >> 16) & 0xff);
  return r;
}

// One block of 208 records at timer 0 but for a glitch (0.5 s) at 105, and
// its listing: the glitch's own time in the file.
std::string glitchAt105() {
  std::string b = blocks(1, 0, "", 1664);
  for (int i = 1; i <= 208; ++i) b += timed(i == 105 ? 50000 : 0);
  return b;
}
std::string glitchAt105Listing() {
  std::string s;
  for (int i = 1; i <= 208; ++i) s += line(1, i, i == 105 ? "0.50000" : "0.00000", "0.0333333");
  return s;
}

}  // namespace

TEST(Conversion, WholeRuns) {
  // 12 records of 5 bytes: spacing and gap lie within the tolerances, so
  // every timer value (0) is taken and thr stays on its second.
  const std::string b12 = blocks(1, 12, kRecord5, 60);
  auto times = [&](int n) { std::string s; for (int k = 0; k < n; ++k) s += b12; return s; };
  const WholeRun runs[] = {
      {"header, 5-byte records, angleid warning", header(5, 12, 5) + times(2), "scan.bin\n10 30 1 2 t t\n",
       report(5, 12, 62) + "*** warning: header angleid is not 4 !!\r\nfile start epoch: 10.50000" + kNotes +
           summary("10.50000", 2),
       "", 0, lines5(1, 2, 12, 0, "10.5000000"), true},
      {"firstscan 41 skips 40 blocks and starts at second 1", header(5, 12) + times(41),
       "scan.bin\n10 30 41 41 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + summary("10.50028", 1), "", 0,
       lines5(41, 1, 12, 1, "10.5002778"), true},
      {"firstscan 0 and lastscan below it convert one block", header(5, 12) + times(3),
       "scan.bin\n10 30 0 -5 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + summary("10.50000", 1), "", 0,
       lines5(1, 1, 12, 0, "10.5000000"), true},
      // 1.99999805 min is 0.0333333008 h: above the double 0.0333333 but not
      // above the spacing, the single-precision 0.0333333 (0.03333330154...).
      {"start just below the central-point spacing: no echo", header(5, 208) + blocks(1, 208, kRecord5, 1040),
       "scan.bin\n0 1.99999805 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:  0.03333" + kNotes + summary("0.03333", 1), "", 0, "", false},
      {"start just above the central-point spacing: echo", header(5, 208) + blocks(1, 208, kRecord5, 1040),
       "scan.bin\n0 2 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:  0.03333" + kNotes +
           "\r\n     1 105   80.000  -2   46.900     0  0.00000  0.0333333" + summary("0.03333", 1),
       "", 0, "", false},
      // Exactly the spacing apart (1.9999980926513672 min is the
      // single-precision 0.0333333 h) is not more than it, nor is NaN.
      {"start exactly at the central-point spacing: no echo", header(5, 208) + blocks(1, 208, kRecord5, 1040),
       "scan.bin\n0 1.9999980926513672 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:  0.03333" + kNotes + summary("0.03333", 1), "", 0, "", false},
      {"start NaN: no echo", header(5, 208) + blocks(1, 208, kRecord5, 1040), "scan.bin\n0 NaN 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:NaN      " + kNotes + summary("NaN      ", 1), "", 0, "",
       false},
      // A glitch replaced at measurement 105: the echo shows the accepted
      // time, the listing the timer's own.
      {"central point on a glitch", header(8, 208) + glitchAt105(), "scan.bin\n0 2 1 1 t t\n",
       report(8, 208, 1666) + "file start epoch:  0.03333" + kNotes +
           "\r\n     1 105   80.000  -2   46.900     0  0.00003  0.0333333" + summary("0.03333", 1),
       "", 0, glitchAt105Listing(), true},
      // t0 is min times the double nearest 1/60: 3e-06 min gives 4.99...e-08
      // h, where a division by 60 gives 5.0000000000000004e-08 (0.0000001).
      {"start epoch: minutes times 1/60", header(5, 12) + times(1), "scan.bin\n0 3e-06 1 1 t t\n",
       report(5, 12, 62) + "file start epoch:  0.00000" + kNotes + summary("0.00000", 1), "", 0,
       lines5(1, 1, 12, 0, "0.0000000"), true},
      // thr is the product rounded, then the sum rounded: 4.99...e-08 h here,
      // where one fused multiply-add gives 5.0000000000000004e-08.
      {"thr: product and sum rounded apart", header(8, 1) + blocks(1, 1, timed(13), 8),
       "scan.bin\n0 8.333333880679372e-07 1 1 t t\n",
       report(8, 1, 10) + "file start epoch:  0.00000" + kNotes + summary("0.00000", 1), "", 0,
       line(1, 1, "0.00013", "0.0000000"), true},
      // 8 x 4096 is 32768 in 32 bits; the syncseq 00 80 is -32768 in 16.
      {"syncseq compared in 32 bits", header(8, 4096, 4, 2) + blocks(1, 4096, kExampleRecord, -32768),
       "scan.bin\n10 0 1 1 f t\n",
       report(8, 4096, 2) + "file start epoch: 10.00000" + kNotes +
           "\r\n*** warning - syncseq not ok -32768 32768\r\n" + exampleLine(1, 105).substr(1) +
           summary("10.00014", 1),
       "", 0, "", false},
      {"listing not asked for", header(5, 12) + times(2), "scan.bin\n10 30 1 2 f t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + summary("10.50000", 2), "", 0, "", false},
      {"wrong syncseq warns and converts", header(5, 12) + blocks(1, 12, kRecord5, -32768),
       "scan.bin\n10 30 1 1 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + "\r\n*** warning - syncseq not ok -32768 60" +
           summary("10.50000", 1),
       "", 0, lines5(1, 1, 12, 0, "10.5000000"), true},
      {"record size 6 stops after the syncseq check",
       header(6, 208) + blocks(1, 208, std::string(6, '\0'), 1664), "scan.bin\n10 30 1 1 t t\n",
       report(6, 208, 1250) + "file start epoch: 10.50000" + kNotes +
           "\r\n*** warning - syncseq not ok 1664 1248\r\n",
       "*** header nbytes wrong\r\n", 8, "", true},
      {"record size 6 with no records runs through", header(6, 0) + blocks(2, 0, "", 0),
       "scan.bin\n10 30 1 2 t t\n",
       report(6, 0, 2) + "file start epoch: 10.50000" + kNotes + summary("0.00000", 2), "", 0, "", true},
      {"header cut short", header(8, 208).substr(0, 46), "scan.bin\n10 30 1 1 t t\n", "\r\n",
       "*** end of file met in header\r\n", 8, "", true},
      {"header bytes: byte 1 in both words, too wide for the report",
       [&] { std::string h = header(5, 12); h[1] = 1; return h + b12; }(), "scan.bin\n10 30 1 1 f t\n",
       [] { std::string r = report(5, 12, 62); r.replace(r.find("  47"), 4, "****"); return r; }() +
           "file start epoch: 10.50000" + kNotes + summary("10.50000", 1),
       "", 0, "", false},
      {"file ends inside the first record",
       std::string(1674, '\0') + "\x80\x06" + kExampleRecord.substr(0, 3), "scan.bin\n10 30 1 5 t f\n",
       std::string("\r\nfile start epoch: 10.50000") + kNotes + "\r\n- end of file" + summary("0.00000", 0),
       "", 0, "", true},
      {"5-byte file ending inside a record fails",
       header(5, 12) + b12 + std::string("\x3c\x00", 2) + kRecord5 + "\x10\x27", "scan.bin\n10 30 1 2 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + "\r\n",
       "Read past the end of the file at byte position 119 (file number 10)\r\nLocation: readByte\r\n", 8,
       lines5(1, 1, 12, 0, "10.5000000") + lines5(2, 1, 1, 0, "10.5000000"), true},
  };
  for (const auto& w : runs) {
    RunSpec job;
    job.files = {{"scan.bin", w.file}};
    job.input = w.answers;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(dialogue() + w.out)) << w.what;
    EXPECT_EQ(visible(r.err), visible(w.err)) << w.what;
    EXPECT_EQ(r.status, w.status) << w.what;
    EXPECT_EQ(r.listingExists, w.listingExists) << w.what;
    EXPECT_EQ(r.listing, w.listing) << w.what;
  }
}
