#include "timeline.h"

#include <cmath>

namespace scangen {

Timeline makeTimeline(const Options& opts) {
  Timeline tl;
  tl.nmeas = opts.nmeas;
  tl.ticksPerSecond = 160.0 * opts.nmeas;
  tl.start = opts.startTime;
  tl.glitchRate = opts.glitchRate;
  tl.glitches = makeRng(opts.seed, 2);
  tl.jumps = &opts.jumps;
  tl.lates = &opts.lates;
  return tl;
}

double blockOffset(const Timeline& tl, uint64_t scan) {
  double off = tl.start;
  for (const TimeFault& f : *tl.jumps)
    if (f.scan <= scan) off += f.seconds;
  for (const TimeFault& f : *tl.lates)
    if (f.scan == scan) off += f.seconds;
  return off;
}

uint32_t countAt(double t) {
  double f = t - std::floor(t);
  // The tiny allowance keeps exact decimal times such as 0.42 on their own
  // count although binary rounding may put them a hair below it.
  double c = std::floor(f * 100000.0 + 1e-7);
  if (c >= 100000.0) c -= 100000.0;
  if (c < 0) c = 0;
  return uint32_t(c);
}

uint32_t timerCount(Timeline& tl, uint64_t scan, int i, double offset, double& glitch) {
  glitch = 0;
  // Whole seconds are dropped before going to double, so an hour-long file
  // keeps the same precision as its first second.
  uint64_t slot = ((scan - 1) % 40) * 4 * uint64_t(tl.nmeas) + uint64_t(i);
  double t = double(slot) / tl.ticksPerSecond + offset;
  if (tl.glitchRate > 0 && uniform(tl.glitches) < tl.glitchRate) {
    // A single bad value 0.05 to 0.5 s off: far outside any tolerance, yet
    // never close to a whole second, so it cannot pass for the timer's wrap.
    uint64_t b = next64(tl.glitches);
    double off = 0.05 + 0.45 * unit(b);
    glitch = (b & 1) ? off : -off;
    t += glitch;
  }
  return countAt(t);
}

}  // namespace scangen
