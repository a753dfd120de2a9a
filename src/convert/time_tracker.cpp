// Time reconstruction.  The timer counts only within the current second, so
// the whole seconds are counted here: each timer value is checked against a
// prediction from the one before (40 Hz sweeps, nmeas measurements in the
// first quarter of each period), a single bad value is replaced by its
// prediction, and a fall of nearly a second is the timer starting a new one.
// Every operation is rounded to double on its own (the build forbids fused
// multiply-add).
#include "convert.h"

namespace {

constexpr double kPeriod = 0.025;
constexpr double kHoursPerSecond = 1.0 / 3600.0;

}  // namespace

TimeTracker makeTimeTracker(int32_t nmeas, double t0, int32_t firstscan) {
  TimeTracker t;
  t.t0 = t0;
  int32_t four = static_cast<int32_t>(4u * static_cast<uint32_t>(nmeas));
  t.dt = kPeriod / static_cast<double>(four);
  double filled = t.dt * static_cast<double>(nmeas);
  t.gap = kPeriod - filled;
  t.nsec = firstscan / 40;
  return t;
}

TimedMeasurement timeMeasurement(TimeTracker& t, int32_t i, bool firstBlock,
                                 double traw) {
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
