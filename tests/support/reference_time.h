// A second, independent model of the time reconstruction, written straight
// from its rules with every constant as the double that is used, sharing
// nothing with the program's time tracker.  Whole-listing and differential
// tests take their expected times from it.
#pragma once

#include <cstdint>

namespace reference {

struct Times {
  double tacc;
  double thr;
  int32_t nsec;
};

class TimeModel {
 public:
  TimeModel(int32_t nmeas, double t0, int32_t firstscan);
  // One measurement: index i from 1 in its block, first = in the first block.
  Times next(int32_t i, bool first, double traw);

 private:
  double t0_, dt_, gap_;
  int32_t nsec_;
  double tlast_ = 0;
  bool subst_ = false;
};

}  // namespace reference
