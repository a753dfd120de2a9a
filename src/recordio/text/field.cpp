// Fixed-width fields.
//
// Fw.d of a value x goes in four steps:
//
//  1. Decoding.  The bits give the sign, the class (NaN, infinity, zero or
//     finite) and, for a finite x, |x| = m * 2^e.
//  2. Special values.  NaN and infinities are words, zero is a point and d
//     zeros; they are settled before any digit is worked out.
//  3. Digits.  A finite x shows `kept`, its first K' = min(K, limit)
//     significant digits rounded, followed by K - K' zeros (K = P + d, P the
//     decimal position of its first significant digit; limit = 16 for a
//     64-bit value, 9 for a 32-bit one).  Rounding is half to even on the
//     exact half of an expansion cut after L significant digits (L = 18, or
//     16 for a 32-bit value), and up above it.  Three routes find them; each
//     is taken only where it is exact and otherwise hands the value on:
//       - byDouble: y = |x| * 10^d in double, for y < 2^40 (2^29 for a
//         32-bit value) and d <= 22.  10^d is exact, so y is within 2^-14 of
//         the exact product, and below 2^40 at most 13 (9) digits show, so
//         K' = K and q = L - K >= 5 (7) cut digits follow the last one
//         shown.  The nearest integer to y is then `kept`, unless y lies
//         within 2^-13 of the band [1/2, 1/2 + 10^-q] above an integer,
//         where the cut digits decide.  This is every value a listing shows
//         but a few in ten thousand, at the cost of a multiplication.
//       - byFraction: |x| * 10^d = m * 10^d / 2^r exactly in 128 bits, for
//         r = -e in 1..63 and d <= 19.  When its integer part has no more
//         than `limit` digits it is `kept` before rounding, and the r
//         fraction bits alone settle the rounding, the exact half included.
//       - byScaling: any finite value.  The binary exponent gives Pest =
//         floor(E * log10 2) + 1, which is P or P - 1, and Z = floor(|x| *
//         10^(L - Pest)) has L or L + 1 digits (one more: P = Pest + 1).  Z
//         is one 128-bit product m * 5^s * 2^(s + e) for s = L - Pest in
//         0..32, else a big integer on the stack.  Values that must give
//         asterisks (Pest >= w) or show zero (Pest + 1 + d < 0) are settled
//         before, which bounds it: s <= L + 256, and |x| < 10^255 when s < 0.
//  4. Assembly, in one place: the digits read with d decimals, a minus sign
//     when a digit is non-zero, the point always, a 0 before it when it
//     fits, asterisks when the text does not.  Short fields (w <= 32, d <=
//     8, no zeros, under 16 digits) go through a scratch area in whole words;
//     any other is written right to left.
#include "field.h"

#include <cmath>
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

constexpr double kPow10Double[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The largest s for which byScaling needs no big integer.
constexpr int kScaledMaxS = 32;

struct Pow5Table {
  u128 v[kScaledMaxS + 1];
  constexpr Pow5Table() : v() {
    v[0] = 1;
    for (int i = 1; i <= kScaledMaxS; ++i) v[i] = v[i - 1] * 5;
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

// ------------------------------------------------------------ text pieces

// n characters c at p, with overlapping word stores rather than a call to
// memset for each short run of blanks or zeros.
inline void fill(char* p, int n, char c) {
  if (n >= 16) {
    std::memset(p, c, static_cast<std::size_t>(n));
    return;
  }
  uint64_t word = 0x0101010101010101ull * static_cast<unsigned char>(c);
  if (n >= 8) {
    std::memcpy(p, &word, 8);
    std::memcpy(p + n - 8, &word, 8);
  } else if (n >= 4) {
    uint32_t w4 = static_cast<uint32_t>(word);
    std::memcpy(p, &w4, 4);
    std::memcpy(p + n - 4, &w4, 4);
  } else if (n >= 2) {
    uint16_t w2 = static_cast<uint16_t>(word);
    std::memcpy(p, &w2, 2);
    std::memcpy(p + n - 2, &w2, 2);
  } else if (n == 1) {
    *p = c;
  }
}

inline void stars(char* out, int w) { fill(out, w, '*'); }

constexpr char kBlanks[33] = "                                ";

// The last w <= 32 characters before `end` to out, in two overlapping moves.
inline void copyShort(char* out, const char* end, int w) {
  const char* text = end - w;
  if (w >= 16) {
    std::memcpy(out, text, 16);
    std::memcpy(out + w - 16, text + w - 16, 16);
  } else if (w >= 8) {
    std::memcpy(out, text, 8);
    std::memcpy(out + w - 8, text + w - 8, 8);
  } else if (w >= 4) {
    std::memcpy(out, text, 4);
    std::memcpy(out + w - 4, text + w - 4, 4);
  } else {
    for (int i = 0; i < w; ++i) out[i] = text[i];
  }
}

// Decimal digits of v > 0.
inline int digitCount(uint64_t v) {
  int t = ((64 - __builtin_clzll(v)) * 1233) >> 12;  // floor(bits * log10 2)
  return t + 1 - static_cast<int>(v < kPow10[t]);
}

// Digits of v < 10^8, zero-padded to eight, as text in a word whose lowest
// byte holds the first digit: four pairs from the pair table, found along
// two short chains of divisions rather than one long one.
inline uint64_t eightDigits(uint32_t v) {
  uint32_t high = v / 10000, low = v - high * 10000;
  uint32_t p0 = high / 100, p1 = high - p0 * 100, p2 = low / 100, p3 = low - p2 * 100;
  uint16_t c0, c1, c2, c3;
  std::memcpy(&c0, kPairs.c + 2 * p0, 2);
  std::memcpy(&c1, kPairs.c + 2 * p1, 2);
  std::memcpy(&c2, kPairs.c + 2 * p2, 2);
  std::memcpy(&c3, kPairs.c + 2 * p3, 2);
  return uint64_t{c0} | uint64_t{c1} << 16 | uint64_t{c2} << 32 | uint64_t{c3} << 48;
}

// Writes the digits of v > 0 so that they end just before p; returns where
// they start.
inline char* writeDigits(char* p, uint64_t v) {
  while (v >= 100) {
    uint64_t q = v / 100;
    p -= 2;
    std::memcpy(p, kPairs.c + 2 * (v - q * 100), 2);
    v = q;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs.c + 2 * v, 2);
  } else if (v > 0) {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

// Writes exactly n low digits of v, zero-padded, ending just before p, and
// drops them from v.
inline char* writeLowDigits(char* p, uint64_t& v, int n) {
  for (; n >= 2; n -= 2) {
    uint64_t q = v / 100;
    p -= 2;
    std::memcpy(p, kPairs.c + 2 * (v - q * 100), 2);
    v = q;
  }
  if (n == 1) {
    uint64_t q = v / 10;
    *--p = static_cast<char>('0' + (v - q * 10));
    v = q;
  }
  return p;
}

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
uint64_t scaledBig(uint64_t m, int e, int s) {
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

// ------------------------------------------------------------ digits

// What a finite value shows: the n digits of `kept` followed by `zeros`
// zeros, read with d decimals; n = 0 when it shows as zero.  `tooWide`: no
// text of the field can hold it.
struct Digits {
  uint64_t kept = 0;
  int n = 0;
  int zeros = 0;
  bool tooWide = false;
};

inline Digits keptDigits(uint64_t kept) { return Digits{kept, kept == 0 ? 0 : digitCount(kept), 0, false}; }

// Below this, |x| * 10^d in double is close enough to the exact product and
// its integer part has no more digits than the limit.
template <int limit>
constexpr double kDoubleLimit = limit >= 16 ? 0x1p40 : 0x1p29;
// Digits after the last one shown that the cut keeps, at least: below
// kDoubleLimit at most 13 (9) digits are shown.
template <int L, int limit>
constexpr int kDoubleMinQ = L - (limit >= 16 ? 13 : 9);
// 10^-k, a little above the exact value.
constexpr double kTenToMinus[8] = {1, 0.10000001, 0.010000001, 0.0010000001, 1.0000001e-4,
                                   1.0000001e-5, 1.0000001e-6, 1.0000001e-7};
// The largest shift of m for which byFraction works in 128 bits.
constexpr int kFractionMaxShift = 63;

template <int L, int limit>
inline bool byDouble(double magnitude, int d, Digits& out) {
  if (d > 22) return false;
  // The nearest integer to y is the rounded field unless y is within 2^-13
  // of the band [1/2, 1/2 + 10^-q] above an integer, q >= kDoubleMinQ.
  // Adding 1.5 * 2^52 rounds y to an integer, held in the low bits.
  double y = magnitude * kPow10Double[d];
  if (!(y < kDoubleLimit<limit>)) return false;
  constexpr double kRound = 0x1.8p52;
  constexpr double kBand = 0.5 - 2 * kTenToMinus[kDoubleMinQ<L, limit>] - 0x1p-13;
  double shifted = y + kRound;
  if (!(std::fabs(y - (shifted - kRound)) < kBand)) return false;
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  out = keptDigits(bits & ((uint64_t{1} << 51) - 1));
  return true;
}

template <int L, int limit>
inline bool byFraction(uint64_t m, int e, int d, Digits& out) {
  if (e >= 0 || e < -kFractionMaxShift || d > 19) return false;
  // |x| * 10^d = t / 2^r.  Its integer part is `kept` when it has K <= limit
  // digits, and the fraction decides the rounding: below 1/2 down; at least
  // 1/2 + 10^-q up, q being the digits after the K-th that the cut keeps; in
  // between the cut digits read 50..0: half to even.  No branch on the
  // value: listing values fall on either side at random.
  int r = -e;
  u128 t = static_cast<u128>(m) * kPow10[d];
  uint64_t hi = static_cast<uint64_t>(t >> 64), lo = static_cast<uint64_t>(t);
  uint64_t kept = (hi << (64 - r)) | (lo >> r);
  if ((hi >> r) != 0 || kept >= kPow10[limit]) return false;
  uint64_t part = lo & ((uint64_t{1} << r) - 1);
  uint64_t half = uint64_t{1} << (r - 1);
  bool atLeastHalf = part >= half;
  int q = L - (kept == 0 ? 0 : digitCount(kept));
  // over * 10^q >= 2^r, as over * 5^q >= 2^(r - q).  Below half `over`
  // wraps around and is not looked at.
  uint64_t over = part - half;
  int sh = r - q;
  bool above;
  if (sh <= 0) {
    above = over != 0;
  } else {
    u128 scaled = static_cast<u128>(over) * static_cast<uint64_t>(kPow5.v[q]);
    above = (scaled >> 64) != 0 || static_cast<uint64_t>(scaled) >= (uint64_t{1} << sh);
  }
  kept += static_cast<uint64_t>(atLeastHalf & (above | ((kept & 1) != 0)));
  out = keptDigits(kept);
  return true;
}

template <int L, int limit>
[[gnu::noinline]] Digits byScaling(uint64_t m, int e, int w, int d) {
  Digits out;
  int E = 63 - __builtin_clzll(m) + e;
  // floor(E * log10 2) for |E| < 2700; checked over every double exponent.
  int pest = ((E * 78913) >> 18) + 1;
  if (pest >= w) {
    out.tooWide = true;  // at least P digits before the point
    return out;
  }
  if (pest + 1 + d < 0) return out;  // K < 0: nothing shows

  int s = L - pest;
  uint64_t z;
  if (s >= 0 && s <= kScaledMaxS) {
    u128 t = static_cast<u128>(m) * kPow5.v[s];
    int sh = s + e;
    z = static_cast<uint64_t>(sh >= 0 ? t << sh : t >> -sh);
  } else {
    z = scaledBig(m, e, s);
  }
  int P = pest;
  if (z >= kPow10[L]) {
    z /= 10;
    ++P;
  }

  int K = P + d;
  if (K < 0) return out;
  int kk = K < limit ? K : limit;
  uint64_t unit = kPow10[L - kk];
  uint64_t kept = z / unit;
  uint64_t rem = z - kept * unit;
  uint64_t half = unit / 2;
  if (rem > half || (rem == half && (kept & 1) != 0)) ++kept;
  // kept has kk digits, one more after a carry to 10^kk, none when zero.
  out.kept = kept;
  out.n = kept == 0 ? 0 : kk + static_cast<int>(kept == kPow10[kk]);
  out.zeros = K - kk;
  return out;
}

// ------------------------------------------------------------ assembly

// Short fields: kept < 10^16 of n digits, no zeros, d <= 8 and w <= 32.  The
// sixteen zero-padded digits, the point, the decimals moved past it and a row
// of blanks over the padding go into a scratch area as whole words, and the
// field is copied out in one piece: nothing loops or branches on the digits.
inline void assembleShort(char* out, int w, int d, bool sign, int ip, bool lead0, uint64_t kept) {
  uint64_t a = 0x3030303030303030ull, b;
  if (kept < 100000000) {
    b = eightDigits(static_cast<uint32_t>(kept));
  } else {
    uint64_t high = kept / 100000000;
    b = eightDigits(static_cast<uint32_t>(kept - high * 100000000));
    a = eightDigits(static_cast<uint32_t>(high));
  }
  // The field ends at s + 64, the point at s[63 - d].
  char s[80];
  std::memcpy(s + 47, &a, 8);
  std::memcpy(s + 55, &b, 8);
  s[63 - d] = '.';
  uint64_t decimals = (b >> (32 - 4 * d)) >> (32 - 4 * d);  // the last d digits of b
  std::memcpy(s + 64 - d, &decimals, 8);
  int start = 63 - d - ip - static_cast<int>(lead0);
  std::memcpy(s + start - 32, kBlanks, 32);
  s[start - 1] = sign ? '-' : ' ';
  copyShort(out, s + 64, w);
}

// The text of a field: the digits read with d decimals, right-aligned.
void assemble(char* out, int w, int d, bool negative, const Digits& g) {
  int len = g.n + g.zeros;
  bool sign = negative && len > 0;
  int ip = len > d ? len - d : 0;
  int need = static_cast<int>(sign) + ip + 1 + d;
  if (g.tooWide || need > w) {
    stars(out, w);
    return;
  }
  bool lead0 = ip == 0 && need < w;
  if (g.zeros == 0 && w <= 32 && d <= 8 && g.kept < kPow10[16]) {
    assembleShort(out, w, d, sign, ip, lead0, g.kept);
    return;
  }
  fill(out, w - need - static_cast<int>(lead0), ' ');
  char* p = out + w;
  // Decimals: the trailing zeros first, then low digits of kept.
  int zf = g.zeros < d ? g.zeros : d;
  p -= zf;
  fill(p, zf, '0');
  uint64_t v = g.kept;
  p = writeLowDigits(p, v, d - zf);
  *--p = '.';
  // Integer part: what is left of the zeros and of kept.
  int zi = g.zeros - zf;
  p -= zi;
  fill(p, zi, '0');
  if (v != 0) p = writeDigits(p, v);
  if (lead0) *--p = '0';
  if (sign) *--p = '-';
}

// ------------------------------------------------------------ Fw.d

template <int L, int limit>
void renderFixedWith(char* out, int w, int d, double x) {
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
    fill(out, w, ' ');
    char* p = out;
    if (negative) *p++ = '-';
    std::memcpy(p, word, 3);
    return;
  }
  uint64_t m = be == 0 ? frac : frac | (uint64_t{1} << 52);
  int e = be == 0 ? -1074 : be - 1075;
  Digits digits;  // zero shows no digit, and no sign
  if (m != 0 && !byDouble<L, limit>(std::fabs(x), d, digits) &&
      !byFraction<L, limit>(m, e, d, digits))
    digits = byScaling<L, limit>(m, e, w, d);
  assemble(out, w, d, negative, digits);
}

}  // namespace

void renderInteger(char* out, int w, int32_t v) {
  uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int n = digitCount(mag | 1u);  // zero shows as one digit
  int need = n + static_cast<int>(v < 0);
  if (need > w) {
    stars(out, w);
    return;
  }
  fill(out, w - need, ' ');
  char* p = out + w;
  if (mag == 0)
    *--p = '0';
  else
    p = writeDigits(p, mag);
  if (v < 0) p[-1] = '-';
}

void renderFixed(char* out, int w, int d, double x) { renderFixedWith<18, 16>(out, w, d, x); }

void renderFixed32(char* out, int w, int d, float x) {
  renderFixedWith<16, 9>(out, w, d, static_cast<double>(x));
}

bool fixedUnits(int d, double x, FixedUnits& units) {
  Digits digits;
  if (!(x > 0) || !byDouble<18, 16>(x, d, digits) || digits.kept >= (uint64_t{1} << 39)) return false;
  // Narrower than the test's band (0.4998...) by more than n +- 0.499 can be
  // off in double below 2^39, so every y strictly inside passes the test.
  units.n = digits.kept;
  // Zero's interval starts at 0: no negative value is taken for it.
  units.low = digits.kept == 0 ? 0.0 : static_cast<double>(digits.kept) - 0.499;
  units.high = static_cast<double>(digits.kept) + 0.499;
  return true;
}
