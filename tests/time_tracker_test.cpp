// The time reconstruction in-process: decisions at and around the
// tolerances, thr's arithmetic, and whole streams against the independent
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "reference_time.h"
#include "time_tracker.h"

namespace {

constexpr int kNmeas = 208;
const double kDt = 0.025 / 832;
// The timer unit of the usual header: 1e-5 in single precision.
const double kU = static_cast<double>(1e-5f);

}  // namespace

// The tracker's first values (whole seconds from firstscan, spacing and gap
// from nmeas) as the independent model has them: a regular sweep of three
// blocks, bit for bit.
TEST(TimeTracker, StartsAsTheModel) {
  const struct {
    int32_t nmeas;
    double t0;
    int32_t firstscan;
  } starts[] = {{208, 10.0, 1}, {208, 10.0, 39}, {208, 10.0, 40}, {208, 0.0, 80}, {12, 10.5, 1}, {1, 23.9, 7}};
  for (const auto& s : starts) {
    TimeTracker tracker = makeTimeTracker(s.nmeas, s.t0, s.firstscan);
    reference::TimeModel model(s.nmeas, s.t0, s.firstscan);
    for (int b = 0; b < 3; ++b)
      for (int32_t i = 1; i <= s.nmeas; ++i) {
        double traw = b * 0.025 + (i - 1) * (0.025 / (4 * s.nmeas));
        TimedMeasurement got = timeMeasurement(tracker, i, b == 0, traw);
        reference::Times want = model.next(i, b == 0, traw);
        ASSERT_EQ(got.tacc, want.tacc) << s.nmeas << " " << s.firstscan << " " << b << " " << i;
        ASSERT_EQ(got.thr, want.thr) << s.nmeas << " " << s.firstscan << " " << b << " " << i;
        ASSERT_EQ(got.nsec, want.nsec) << s.nmeas << " " << s.firstscan << " " << b << " " << i;
      }
  }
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
    if (std::isnan(s.tacc))
      EXPECT_TRUE(std::isnan(m.tacc)) << s.what;
    else
      EXPECT_EQ(m.tacc, s.tacc) << s.what;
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
  reference::TimeModel model(kNmeas, 10.0, 80);
  for (int block = 0; block < 100; ++block)
    for (int i = 1; i <= kNmeas; ++i) {
      TimedMeasurement m = timeMeasurement(t, i, block == 0, 0.0);
      ASSERT_EQ(m.tacc, 0.0);
      ASSERT_EQ(m.nsec, 2);
      ASSERT_EQ(m.thr, model.next(i, block == 0, 0.0).thr);
    }
}
