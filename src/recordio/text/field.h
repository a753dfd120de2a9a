// Fixed-width field rendering: every call writes exactly `w` characters at
// `out`, blanks, digits, sign, point or a row of asterisks.  No allocation,
// no locale, no printf.
#pragma once

#include <cstdint>

// Integer field Iw (1 <= w <= 255).
void renderInteger(char* out, int w, int32_t v);
// Fixed-point field Fw.d of a 64-bit real (16 significant digits at most).
void renderFixed(char* out, int w, int d, double x);
// Fixed-point field Fw.d of a 32-bit real widened to double (9 digits at most).
void renderFixed32(char* out, int w, int d, float x);

// The digits that Fw.d shows of a 64-bit x > 0, as one integer (x * 10^d
// rounded), when the renderer's fast double test settles them; then also an
// interval (low, high) such that any x' whose x' * 10^d, computed in double,
// lies strictly inside it shows the same digits.  False otherwise.
struct FixedUnits {
  uint64_t n;
  double low, high;
};
bool fixedUnits(int d, double x, FixedUnits& units);
