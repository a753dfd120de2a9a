/*
 * Turns the time reconstruction's decisions into counts of replaced values, glitches, lasting
 * jumps and late blocks. step takes, in order, each decision that wanted() lets through. An off
 * value opens a disturbance, each taken value adds its offset to shift, and the next decision
 * within tolerance or at a new second closes it through close, which sorts it by that shift. A
 * lone shift at a block's first value is held as pending until the next block's first value.
 * finish settles what is still open after the last block.
 */
#include "timer_events.h"

#include <cmath>

namespace scaninfo {

namespace {

// The shift modulo whole seconds, in [-0.5, 0.5].
double withinSecond(double s) { return s - std::nearbyint(s); }

// A shift no larger than the reconstruction's own tolerance within a block
// is no shift.
bool noShift(double s) { return std::fabs(withinSecond(s)) <= kTimerTolOther; }

void close(TimerEvents& e) {
  e.open = false;
  // The cases are tried in order. A real shift starting at the run's second value means the first
  // value was off: it counts as a taken glitch and firstValueOff records it. A shift of whole
  // seconds only is a glitch. A one-step shift at a block's first value waits as pending. Anything
  // else is a jump.
  if (e.openAtSecond && !noShift(e.shift)) {
    e.report->glitches.add(e.openBlock);
    ++e.report->glitchesTaken;  // the first value is taken as it is
    e.firstValueOff = -e.shift;
  } else if (noShift(e.shift)) {
    e.report->glitches.add(e.openBlock);
    if (e.openTaken) ++e.report->glitchesTaken;
  } else if (e.openAtStart && e.openSteps == 1) {
    e.pending = true;
    e.pendingBlock = e.openBlock;
    e.pendingShift = e.shift;
  } else {
    e.report->jumps.add(e.openBlock);
  }
}

}  // namespace

void step(TimerEvents& e, int64_t block, int32_t i, const TimedMeasurement& t, double traw) {
  if (i == 1 && e.pending) {
    e.pending = false;
    if (!e.open && block == e.pendingBlock + 1 && t.decision == TimeDecision::Taken &&
        noShift(e.pendingShift + (traw - t.tpred))) {
      e.report->lateBlocks.add(e.pendingBlock);
      return;
    }
    e.report->jumps.add(e.pendingBlock);
  }
  switch (t.decision) {
    case TimeDecision::Within:
    case TimeDecision::NewSecond:
      if (e.open) close(e);
      return;
    case TimeDecision::Replaced:
      e.report->replaced.add(block);
      break;
    case TimeDecision::Taken:
      break;
  }
  if (!e.open) {
    e.open = true;
    e.openBlock = block;
    e.openAtStart = i == 1;
    e.openAtSecond = block == 1 && i == 2;
    e.openSteps = 0;
    e.openTaken = false;
    e.shift = 0;
  }
  // Replaced values count as steps but add nothing to shift.
  ++e.openSteps;
  if (t.decision == TimeDecision::Taken) {
    e.openTaken = true;
    e.shift += traw - t.tpred;
  }
}

void finish(TimerEvents& e) {
  if (e.open) {
    // Nothing came back within tolerance: whatever it shifted stays.
    if (e.openAtSecond) {
      close(e);
    } else {
      // At the end, a one-step shift at a block start cannot wait for a next block, so only the
      // glitch or jump test is applied.
      e.open = false;
      if (noShift(e.shift)) {
        e.report->glitches.add(e.openBlock);
        if (e.openTaken) ++e.report->glitchesTaken;
      } else {
        e.report->jumps.add(e.openBlock);
      }
    }
  }
  if (e.pending) {
    e.pending = false;
    e.report->jumps.add(e.pendingBlock);
  }
}

}  // namespace scaninfo
