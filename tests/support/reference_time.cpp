/*
 * Replays the time reconstruction one measurement at a time. The constructor sets whole seconds
 * from firstscan, a spacing of one scan period over 4 * nmeas slots, and the gap left after nmeas
 * of them. next() predicts from the last accepted time, then keeps or replaces the raw timer,
 * counts a wrapped second and adds t0 in hours.
 */
#include "reference_time.h"

namespace reference {

namespace {
constexpr double kScanPeriod = 0.025;
constexpr double kTolFirst = 0.029999999329447746;    // single-precision 0.03
constexpr double kTolOther = 0.0010000000474974513;   // single-precision 0.001
constexpr double kHoursPerSecond = 0.0002777777777777778;
}  // namespace

TimeModel::TimeModel(int32_t nmeas, double t0, int32_t firstscan)
    : t0_(t0), nsec_(firstscan / 40) {
  int32_t slots = static_cast<int32_t>(4u * static_cast<uint32_t>(nmeas));
  dt_ = kScanPeriod / slots;
  double used = dt_ * nmeas;
  gap_ = kScanPeriod - used;
}

Times TimeModel::next(int32_t i, bool first, double traw) {
  double tol = i == 1 ? kTolFirst : kTolOther;
  double tpred;
  if (i == 1 && first)
    tpred = traw;
  else if (i == 1)
    tpred = tlast_ + gap_;
  else
    tpred = tlast_ + dt_;
  double diff = tpred - traw;
  double magnitude = diff < 0 ? -diff : diff;
  double tacc;
  // Written as a negated comparison so that a value exactly at the tolerance, or a NaN difference,
  // counts as within.
  if (!(magnitude > tol)) {
    tacc = traw;
  } else if (diff > 1.0 - tol) {
    nsec_ = static_cast<int32_t>(static_cast<uint32_t>(nsec_) + 1u);
    tacc = traw;
  } else if (subst_ || i == 1) {
    subst_ = false;
    tacc = traw;
  } else {
    subst_ = true;
    tacc = tpred;
  }
  double seconds = tacc + nsec_;
  double scaled = seconds * kHoursPerSecond;
  double thr = scaled + t0_;
  tlast_ = tacc;
  return Times{tacc, thr, nsec_};
}

}  // namespace reference
