// Exact decimal expansion by schoolbook big integers in base 10^9, then the
// field rules applied to the digit string one by one.  Slow on purpose: every
// step is the rule as written.
#include "reference_fixed.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {
namespace {

using Big = std::vector<uint32_t>;  // base 10^9, least significant first
// With limbs below 10^9, limb times a 32-bit factor plus carry stays within 64 bits.
constexpr uint32_t kBase = 1000000000;

// The carry can exceed one limb for factors above 10^9, so what is left after the last limb is
// spread over as many new limbs as it needs.
Big times(const Big& a, uint32_t f) {
  Big r;
  r.reserve(a.size() + 2);
  uint64_t carry = 0;
  for (uint32_t limb : a) {
    uint64_t t = uint64_t{limb} * f + carry;
    r.push_back(static_cast<uint32_t>(t % kBase));
    carry = t / kBase;
  }
  while (carry != 0) {
    r.push_back(static_cast<uint32_t>(carry % kBase));
    carry /= kBase;
  }
  return r;
}

Big plus(const Big& a, const Big& b) {
  Big r;
  uint32_t carry = 0;
  // The loop runs on while a carry remains, so {999999999} plus {1} gives {0, 1}; each sum is
  // below 2^31, so 32 bits hold it.
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry != 0; ++i) {
    uint32_t t = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    r.push_back(t % kBase);
    carry = t / kBase;
  }
  return r;
}

// a * m for m < 10^18.
Big timesWide(const Big& a, uint64_t m) {
  // m is split into two base-10^9 digits; the high product is shifted up one limb by the zero
  // inserted at its front.
  Big low = times(a, static_cast<uint32_t>(m % kBase));
  Big high = times(a, static_cast<uint32_t>(m / kBase));
  high.insert(high.begin(), 0);
  return plus(low, high);
}

// Powers of 2 and 5 are built once by repeated multiplication.
const Big& power(uint32_t base, int k) {
  // Each table grows on demand and is kept for later calls; any base other than 2 uses the table
  // of fives.
  static std::vector<Big> twos{Big{1}}, fives{Big{1}};
  std::vector<Big>& table = base == 2 ? twos : fives;
  while (static_cast<int>(table.size()) <= k) table.push_back(times(table.back(), base));
  return table[static_cast<std::size_t>(k)];
}

std::string text(const Big& a) {
  // Only the most significant limb goes out unpadded, the others as nine digits: limbs {5, 1} give
  // "1000000005".
  std::string s = std::to_string(a.back());
  for (std::size_t i = a.size() - 1; i-- > 0;) {
    std::string part = std::to_string(a[i]);
    s += std::string(9 - part.size(), '0') + part;
  }
  return s;
}

std::string stars(int w) { return std::string(static_cast<std::size_t>(w), '*'); }

std::string rightAligned(int w, const std::string& t) {
  if (static_cast<int>(t.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
}

}  // namespace

ExactDecimal exactDecimal(double x) {
  ExactDecimal r;
  r.negative = std::signbit(x);
  int ex = 0;
  double f = std::frexp(std::fabs(x), &ex);          // |x| = f * 2^ex, 0.5 <= f < 1
  uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));  // exact: 53 bits at most
  int e = ex - 53;                                    // |x| = m * 2^e
  std::string digits;
  if (e >= 0) {
    // For e >= 0 the value is the integer m * 2^e, so the point falls after its last digit.
    digits = text(timesWide(power(2, e), m));
    r.point = static_cast<int>(digits.size());
  } else {
    // m / 2^k = m * 5^k / 10^k
    digits = text(timesWide(power(5, -e), m));
    // m * 5^k carries k decimals. For 0.5: m = 2^52, e = -53, so 2^52 * 5^53 = 5 * 10^52 has 53
    // digits, point 0, digits "5".
    r.point = static_cast<int>(digits.size()) + e;
  }
  // The expansion has no leading zeros, so only trailing ones need stripping.
  digits.erase(digits.find_last_not_of('0') + 1);
  r.digits = digits;
  return r;
}

std::string fixedField(int w, int d, double x, int limit, int cut) {
  // NaN and Inf are left-aligned and keep the sign bit's minus.
  if (std::isnan(x) || std::isinf(x)) {
    std::string t = std::string(std::signbit(x) ? "-" : "") + (std::isnan(x) ? "NaN" : "Inf");
    if (static_cast<int>(t.size()) > w) return stars(w);
    return t + std::string(static_cast<std::size_t>(w) - t.size(), ' ');
  }
  // Negative zero takes this branch too, so it prints without a minus; with w = 4 and d = 2 it
  // gives "0.00", with w = 3 ".00".
  if (x == 0) {
    if (w < d + 1) return stars(w);
    std::string t = "." + std::string(static_cast<std::size_t>(d), '0');
    if (w >= d + 2) t = "0" + t;
    return rightAligned(w, t);
  }

  ExactDecimal v = exactDecimal(x);
  int P = v.point;
  // K counts the significant digits through the d-th decimal, and Kp caps it at limit. The cut
  // expansion is padded with zeros so that the digit at Kp can be read.
  int K = P + d;
  int Kp = K > limit ? limit : K;
  std::string c = v.digits.substr(0, static_cast<std::size_t>(cut));
  c.resize(static_cast<std::size_t>(cut), '0');

  bool zero = false;
  std::string shown;
  // The first significant digit lies beyond the first dropped place, so the value rounds to zero.
  if (Kp < 0) {
    zero = true;
  } else {
    char next = c[static_cast<std::size_t>(Kp)];
    // An exact half rounds to even. For 2.5 with d = 0: digits "25", Kp = 1, next is '5' with only
    // zeros after it, and the kept '2' is even, so it shows "2".
    bool exactHalf = next == '5' && c.find_first_not_of('0', static_cast<std::size_t>(Kp) + 1) ==
                                        std::string::npos;
    bool up;
    if (exactHalf) {
      up = Kp > 0 && (c[static_cast<std::size_t>(Kp) - 1] - '0') % 2 == 1;
    } else {
      up = next >= '5';
    }
    shown = c.substr(0, static_cast<std::size_t>(Kp));
    if (Kp == 0 && !up) {
      zero = true;
    } else if (up) {
      int i = Kp - 1;
      while (i >= 0 && shown[static_cast<std::size_t>(i)] == '9') shown[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++shown[static_cast<std::size_t>(i)];
      } else {
        P += 1;
        K = P + d;
        Kp = K > limit ? limit : K;
        shown = "1" + std::string(static_cast<std::size_t>(Kp) - 1, '0');
      }
    }
  }

  // The minus is dropped only when the value rounds to zero, since every zero case leaves -P >= d.
  bool sign = v.negative && (P > 0 || -P < d);
  std::string minus = sign ? "-" : "";
  if (P > 0) {
    // Places past the significant-digit limit are filled with zeros.
    std::string digits = shown + std::string(static_cast<std::size_t>(K - Kp), '0');
    std::string t = minus + digits.substr(0, static_cast<std::size_t>(P)) + "." +
                    digits.substr(static_cast<std::size_t>(P));
    return rightAligned(w, t);
  }
  std::string after;
  if (zero || -P >= d) {
    after = std::string(static_cast<std::size_t>(d), '0');
  } else {
    after = std::string(static_cast<std::size_t>(-P), '0') + shown +
            std::string(static_cast<std::size_t>(K - Kp), '0');
  }
  // A fraction-only field needs the sign, the point and d digits; the leading 0 is added only if
  // one more column is free.
  if (static_cast<int>(minus.size()) + 1 + d > w) return stars(w);
  std::string t = minus;
  if (w >= static_cast<int>(minus.size()) + d + 2) t += "0";
  return rightAligned(w, t + "." + after);
}

std::string integerField(int w, int32_t v) {
  return rightAligned(w, std::to_string(static_cast<long long>(v)));
}

}  // namespace reference
