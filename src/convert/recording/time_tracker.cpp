// Time reconstruction.  The timer counts only within the current second, so
// the whole seconds are counted here: each timer value is checked against a
// prediction from the one before (40 Hz sweeps, nmeas measurements in the
// first quarter of each period), a single bad value is replaced by its
// prediction, and a fall of nearly a second is the timer starting a new one.
// Every operation is rounded to double on its own (the build forbids fused
// multiply-add).  timeMeasurement itself is inline in time_tracker.h: the scan
// loop calls it for every measurement.
#include "time_tracker.h"

namespace {

constexpr double kPeriod = 0.025;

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
