// Time reconstruction: the accepted time, whole-second count and thr of each
// measurement from its timer value.  Pure arithmetic, shared by the run and
// by anything else that times a recording the way a run does.
#pragma once

#include <cstdint>

struct TimeTracker {
  double t0 = 0;
  double dt = 0;
  double gap = 0;
  int32_t nsec = 0;
  double tlast = 0;
  double epochlast = 0;
  bool subst = false;
};

// How a timer value was taken: within tolerance of its prediction, as the
// start of a new second, replaced by its prediction, or taken although
// outside tolerance.
enum class TimeDecision : uint8_t { Within, NewSecond, Replaced, Taken };

// Tolerances of the prediction: single precision, widened.
inline constexpr double kTimerTolFirst = static_cast<double>(0.03f);   // 0.029999999329447746
inline constexpr double kTimerTolOther = static_cast<double>(0.001f);  // 0.0010000000474974513

struct TimedMeasurement {
  double tacc;
  double thr;
  int32_t nsec;
  TimeDecision decision;
  double tpred;  // the prediction the timer value was checked against
};

TimeTracker makeTimeTracker(int32_t nmeas, double t0, int32_t firstscan);

// The accepted time, thr and whole seconds of measurement i of its block;
// `firstBlock` for every measurement of the first block converted.  Every
// operation is rounded to double on its own (the build forbids fused
// multiply-add).
inline TimedMeasurement timeMeasurement(TimeTracker& t, int32_t i, bool firstBlock, double traw) {
  constexpr double kHoursPerSecond = 1.0 / 3600.0;
  double tpred, tol;
  if (i == 1) {
    tpred = firstBlock ? traw : t.tlast + t.gap;
    tol = kTimerTolFirst;
  } else {
    tpred = t.tlast + t.dt;
    tol = kTimerTolOther;
  }
  double diff = tpred - traw;
  double tacc;
  double limit = 1.0 - tol;
  TimeDecision decision;
  if (!(diff > tol || diff < -tol)) {
    tacc = traw;  // within tolerance; a NaN counts as within
    decision = TimeDecision::Within;
  } else if (diff > limit) {
    t.nsec = static_cast<int32_t>(static_cast<uint32_t>(t.nsec) + 1u);
    tacc = traw;
    decision = TimeDecision::NewSecond;
  } else if (t.subst || i == 1) {
    t.subst = false;
    tacc = traw;
    decision = TimeDecision::Taken;
  } else {
    t.subst = true;
    tacc = tpred;
    decision = TimeDecision::Replaced;
  }
  double seconds = tacc + static_cast<double>(t.nsec);
  double hours = seconds * kHoursPerSecond;
  double thr = hours + t.t0;
  t.tlast = tacc;
  t.epochlast = thr;
  return TimedMeasurement{tacc, thr, t.nsec, decision, tpred};
}
