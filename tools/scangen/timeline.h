// The scanner's timer: 40 blocks a second, the measurements of a block spread
// evenly over the first quarter of its 0.025 s, counting 1e-5 s units within
// the current second and starting again from 0 at every new second.
#pragma once

#include <cstdint>

#include "options.h"
#include "rng.h"

namespace scangen {

struct Timeline {
  int nmeas = 0;
  double ticksPerSecond = 0;  // measurement slots a second: 40 blocks x 4 x nmeas
  double start = 0;
  double glitchRate = 0;
  Rng glitches;
  const std::vector<TimeFault>* jumps = nullptr;
  const std::vector<TimeFault>* lates = nullptr;
};

Timeline makeTimeline(const Options& opts);

// Seconds added to every timer value of block `scan` (counted from 1): the
// start time, all jumps up to this block and any lateness of this block.
double blockOffset(const Timeline& tl, uint64_t scan);

// Timer count of measurement i (from 0) of block `scan`, given its
// blockOffset; `glitch` gets the seconds a glitch put the value off, or 0.
uint32_t timerCount(Timeline& tl, uint64_t scan, int i, double offset, double& glitch);

// floor(frac(t) * 100000), the count a timer in 1e-5 s units shows at t.
uint32_t countAt(double t);

}  // namespace scangen
