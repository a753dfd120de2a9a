// Slow reference renderers for the field tests, written straight from the
// field rules with exact decimal arithmetic and nothing shared with field.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace reference {

// The exact value of a finite, non-zero double as 0.digits * 10^point:
// digits has no leading or trailing zeros, so `point` is the decimal position
// of the first significant digit.
struct ExactDecimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};
ExactDecimal exactDecimal(double x);

// Fw.d with `limit` significant digits taken from an expansion cut after
// `cut` significant digits (16 and 18 for a 64-bit value, 9 and 16 for a
// 32-bit one).
std::string fixedField(int w, int d, double x, int limit, int cut);
inline std::string fixed64(int w, int d, double x) { return fixedField(w, d, x, 16, 18); }
inline std::string fixed32(int w, int d, float x) {
  return fixedField(w, d, static_cast<double>(x), 9, 16);
}

std::string integerField(int w, int32_t v);

}  // namespace reference
