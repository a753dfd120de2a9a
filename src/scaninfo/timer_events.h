// Sorts the time reconstruction's decisions into the trouble a user can act
// on.  Every value that is not within tolerance of its prediction starts or
// continues a disturbance; the first value within tolerance again ends it.
// What the taken values added up to over the disturbance says what it was:
// nothing (modulo whole seconds) for a glitch the reconstruction rode over,
// a lasting shift for a jump.  A block whose first value alone is off and
// whose successor's first value shifts it back is a late block.  A shift
// from the run's second value on is its first value off: what lasts is
// taken as the right time, as the reconstruction does everywhere else.
#pragma once

#include <cstdint>

#include "time_tracker.h"
#include "inspect.h"

namespace scaninfo {

struct TimerEvents {
  TimerReport* report;
  bool open = false;        // a disturbance is going on
  int64_t openBlock = 0;
  bool openAtStart = false; // it began at the first value of its block
  bool openAtSecond = false; // it began at the second value of the run
  int64_t openSteps = 0;
  bool openTaken = false;   // it took an off value
  double shift = 0;         // sum of (taken value - prediction), whole seconds dropped
  bool pending = false;     // a lone shift at a block start, waiting for the next block
  int64_t pendingBlock = 0;
  double pendingShift = 0;
  // How far the run's first value was off: it is the reference of every
  // prediction, so an off first value shows as a shift from the second on.
  double firstValueOff = 0;
};

// Whether step() needs to see a decision: all that are not within tolerance,
// and every decision while something is going on.
inline bool wanted(const TimerEvents& e, int32_t i, TimeDecision d) {
  return d != TimeDecision::Within || e.open || (i == 1 && e.pending);
}

void step(TimerEvents& e, int64_t block, int32_t i, const TimedMeasurement& t, double traw);
// At the end of the blocks: what is still open is a lasting jump.
void finish(TimerEvents& e);

}  // namespace scaninfo
