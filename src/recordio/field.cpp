// Fixed-width fields.
//
// Fw.d takes every finite value down one road:
//
//  1. Leading digits.  |x| is exactly m * 2^e.  From it come P, the decimal
//     position of the first significant digit, and Z, the first L significant
//     digits cut (not rounded): L = 18 for a 64-bit value, 16 for a 32-bit one.
//     Both come from the exact value.  The binary exponent E = floor(log2|x|)
//     gives Pest = floor(E * log10 2) + 1, which is P or P - 1, so
//     floor(|x| * 10^(L - Pest)) has L or L + 1 digits; in the second case the
//     last digit is dropped and P = Pest + 1.
//  2. Rounding.  The field shows K = P + d digits, of which at most K' (16 or
//     9) are significant and the rest zeros.  kept = Z / 10^(L - K'), rounded
//     up when the remainder is more than half, half to even when it is exactly
//     half of the cut digits.  A carry that makes kept = 10^K' is just the new
//     leading digit; K < 0, or K = 0 without a carry, shows zero.
//  3. Assembly.  The integer `kept` followed by K - K' zeros, written with d
//     decimals: minus sign when a digit is non-zero, point always, a 0 before
//     the point when it fits, asterisks when the text does not.  Zero goes
//     through the same step with no digits.
//
// Step 1 has a fast and a generic way to the same Z.  Fast: with
// s = L - Pest in 0..32, m * 5^s fits in 128 bits (m < 2^53, 5^32 < 2^75), so
// Z = m * 5^s * 2^(s + e) is one multiplication and one shift; this covers
// 1e-15 <= |x| < 1e17, every value a listing shows.  Generic: the same
// product, or the quotient |x| / 10^-s for s < 0, in a fixed-size big integer
// on the stack.  Values that must give asterisks (Pest >= w) or zero
// (Pest + 1 + d < 0) are settled before either, which bounds the big integer:
// s <= L + 256, and |x| < 10^255 when s < 0.
#include "field.h"

#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kPow10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

constexpr int kFastMaxS = 32;

struct Pow5Table {
  u128 v[kFastMaxS + 1];
  constexpr Pow5Table() : v() {
    v[0] = 1;
    for (int i = 1; i <= kFastMaxS; ++i) v[i] = v[i - 1] * 5;
  }
};
constexpr Pow5Table kPow5;

struct DigitPairs {
  char c[200];
  constexpr DigitPairs() : c() {
    for (int i = 0; i < 100; ++i) {
      c[2 * i] = static_cast<char>('0' + i / 10);
      c[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// Writes the decimal digits of v so that they end just before `end`; returns
// how many.  Zero gives no digits: callers decide what zero looks like.
inline int writeDigits(char* end, uint64_t v) {
  char* p = end;
  while (v >= 100) {
    uint64_t q = v / 100;
    unsigned r = static_cast<unsigned>(v - q * 100);
    p -= 2;
    std::memcpy(p, kPairs.c + 2 * r, 2);
    v = q;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs.c + 2 * v, 2);
  } else if (v > 0) {
    *--p = static_cast<char>('0' + v);
  }
  return static_cast<int>(end - p);
}

inline void stars(char* out, int w) { std::memset(out, '*', static_cast<std::size_t>(w)); }

// ------------------------------------------------------------ big integers

// Little-endian 64-bit limbs; the bounds in the header comment keep every
// number below 2^960.
struct Big {
  static constexpr int kLimbs = 16;
  uint64_t limb[kLimbs];
  int n;

  void mulSmall(uint64_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      u128 t = static_cast<u128>(limb[i]) * f + carry;
      limb[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    if (carry != 0) limb[n++] = carry;
  }
  void divSmall(uint64_t dv) {  // truncating
    u128 rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      u128 cur = (rem << 64) | limb[i];
      limb[i] = static_cast<uint64_t>(cur / dv);
      rem = cur % dv;
    }
    while (n > 1 && limb[n - 1] == 0) --n;
  }
  // floor(this / 2^k), low 64 bits.
  uint64_t bitsFrom(int k) const {
    int q = k / 64, r = k % 64;
    if (q >= n) return 0;
    uint64_t lo = limb[q] >> r;
    if (r != 0 && q + 1 < n) lo |= limb[q + 1] << (64 - r);
    return lo;
  }
};

// floor(m * 2^e * 10^s), known to be below 10^19.
uint64_t scaledGeneric(uint64_t m, int e, int s) {
  Big b;
  b.n = 1;
  b.limb[0] = m;
  if (s >= 0) {
    // m * 5^s * 2^(s + e); 5^27 is the largest power of 5 below 2^64.
    int k = s;
    for (; k >= 27; k -= 27) b.mulSmall(7450580596923828125ull);
    uint64_t p5 = 1;
    for (; k > 0; --k) p5 *= 5;
    b.mulSmall(p5);
    int sh = s + e;
    if (sh >= 0) return b.limb[0] << sh;  // the product is then below 2^64
    return b.bitsFrom(-sh);
  }
  // s < 0 only for |x| >= 10^17, where e > 0: an integer divided by 10^-s.
  int words = e / 64, r = e % 64;
  for (int i = 0; i < words; ++i) b.limb[i] = 0;
  b.limb[words] = m << r;
  b.n = words + 1;
  if (r != 0 && (m >> (64 - r)) != 0) b.limb[b.n++] = m >> (64 - r);
  int k = -s;
  for (; k >= 19; k -= 19) b.divSmall(kPow10[19]);
  if (k > 0) b.divSmall(kPow10[k]);
  return b.limb[0];
}

// ------------------------------------------------------------ Fw.d

// The text for `kept` followed by `zeros` zeros, read with d decimals.
void assemble(char* out, int w, int d, bool negative, uint64_t kept, int zeros) {
  char dig[20];
  int n = writeDigits(dig + 20, kept);
  const char* digits = dig + 20 - n;
  int len = kept == 0 ? 0 : n + zeros;
  bool sign = negative && len > 0;
  int ip = len > d ? len - d : 0;
  int need = static_cast<int>(sign) + ip + 1 + d;
  if (need > w) {
    stars(out, w);
    return;
  }
  bool lead0 = ip == 0 && need < w;
  int start = w - need - static_cast<int>(lead0);
  std::memset(out, ' ', static_cast<std::size_t>(start));
  char* p = out + start;
  if (sign) *p++ = '-';
  if (lead0) *p++ = '0';
  // Copies characters a..b-1 of the digit string (digits, then zeros).
  auto copy = [&](int a, int b) {
    int split = b < n ? b : n;
    if (a < split) {
      std::memcpy(p, digits + a, static_cast<std::size_t>(split - a));
      p += split - a;
      a = split;
    }
    if (a < b) {
      std::memset(p, '0', static_cast<std::size_t>(b - a));
      p += b - a;
    }
  };
  if (ip > 0) {
    copy(0, ip);
    *p++ = '.';
    copy(ip, len);
  } else {
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(d - len));
    p += d - len;
    copy(0, len);
  }
}

// L: significant digits kept before rounding; limit: significant digits shown.
void renderFixedWith(char* out, int w, int d, double x, int L, int limit) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bool negative = (bits >> 63) != 0;
  int be = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t frac = bits & ((uint64_t{1} << 52) - 1);

  if (be == 0x7ff) {
    // NaN and infinities are words, left-aligned.
    const char* word = frac != 0 ? "NaN" : "Inf";
    int len = 3 + static_cast<int>(negative);
    if (len > w) {
      stars(out, w);
      return;
    }
    std::memset(out, ' ', static_cast<std::size_t>(w));
    char* p = out;
    if (negative) *p++ = '-';
    std::memcpy(p, word, 3);
    return;
  }
  if (be == 0 && frac == 0) {
    assemble(out, w, d, false, 0, 0);
    return;
  }

  uint64_t m = be == 0 ? frac : frac | (uint64_t{1} << 52);
  int e = be == 0 ? -1074 : be - 1075;
  int E = 63 - __builtin_clzll(m) + e;
  // floor(E * log10 2) for |E| < 2700; checked over every double exponent.
  int pest = ((E * 78913) >> 18) + 1;
  if (pest >= w) {
    stars(out, w);  // at least P digits before the point
    return;
  }
  if (pest + 1 + d < 0) {
    assemble(out, w, d, false, 0, 0);  // K < 0: nothing shows
    return;
  }

  int s = L - pest;
  uint64_t z;
  if (s >= 0 && s <= kFastMaxS) {
    u128 t = static_cast<u128>(m) * kPow5.v[s];
    int sh = s + e;
    z = static_cast<uint64_t>(sh >= 0 ? t << sh : t >> -sh);
  } else {
    z = scaledGeneric(m, e, s);
  }
  int P = pest;
  if (z >= kPow10[L]) {
    z /= 10;
    ++P;
  }

  int K = P + d;
  if (K < 0) {
    assemble(out, w, d, false, 0, 0);
    return;
  }
  int kk = K < limit ? K : limit;
  uint64_t unit = kPow10[L - kk];
  uint64_t kept = z / unit;
  uint64_t rem = z - kept * unit;
  uint64_t half = unit / 2;
  if (rem > half || (rem == half && (kept & 1) != 0)) ++kept;
  assemble(out, w, d, negative, kept, K - kk);
}

}  // namespace

void renderInteger(char* out, int w, int32_t v) {
  char dig[12];
  uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int n = mag == 0 ? 1 : writeDigits(dig + 12, mag);
  if (mag == 0) dig[11] = '0';
  int need = n + static_cast<int>(v < 0);
  if (need > w) {
    stars(out, w);
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(w - need));
  if (v < 0) out[w - need] = '-';
  std::memcpy(out + w - n, dig + 12 - n, static_cast<std::size_t>(n));
}

void renderFixed(char* out, int w, int d, double x) { renderFixedWith(out, w, d, x, 18, 16); }

void renderFixed32(char* out, int w, int d, float x) {
  renderFixedWith(out, w, d, static_cast<double>(x), 16, 9);
}
