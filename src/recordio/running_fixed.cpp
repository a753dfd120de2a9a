// The text of a steadily growing real, advanced instead of rendered.
#include "field.h"
#include "line_renderer.h"

namespace {

// Adds k > 0 to the number that a field's text of a value >= 0 shows,
// counted in its last digit: decimal addition from the right, the point
// skipped, carries into the leading blanks.  False, the text spoiled, when
// the sum needs a character left of the field.
bool addUnits(char* t, int w, uint64_t k) {
  unsigned carry = 0;
  for (int p = w - 1; k > 0 || carry > 0; --p) {
    if (p < 0) return false;
    if (t[p] == '.') continue;
    unsigned sum = (t[p] == ' ' ? 0u : static_cast<unsigned>(t[p] - '0')) +
                   static_cast<unsigned>(k % 10) + carry;
    k /= 10;
    carry = sum >= 10 ? 1 : 0;
    t[p] = static_cast<char>('0' + sum - 10 * carry);
  }
  return true;
}

// Steps longer than this are rendered: the addition would take longer.
constexpr uint64_t kMaxStep = 1000000;

}  // namespace

RunningFixedText::RunningFixedText(int w, int d) : w_(w), d_(d) {
  // 10^d as the renderer's test forms it: exact up to 10^22, and no value
  // with more decimals is ever held.
  for (int i = 0; i < d && i < 22; ++i) scale_ *= 10;
}

const char* RunningFixedText::advance(double x) {
  FixedUnits u;
  if (!fixedUnits(d_, x, u)) {
    // Not settled by the test (near a tie), or not above zero: rendered on
    // its own, the text held kept for the values that follow.
    renderFixed(single_, w_, d_, x);
    return single_;
  }
  // The text is a function of the digits alone: from the text held by
  // addition when the value moved forward a little, else anew.
  uint64_t n = u.n;
  uint64_t held = static_cast<uint64_t>(units_);
  bool kept = units_ >= 0 && (n == held || (n > held && n - held <= kMaxStep &&
                                            addUnits(held_, w_, n - held)));
  if (!kept) renderFixed(held_, w_, d_, x);
  if (held_[0] == '*') {
    units_ = -1;  // too wide: asterisks cannot be added to
    low_ = 1;
    high_ = 0;
    return held_;
  }
  units_ = static_cast<int64_t>(n);
  low_ = u.low;
  high_ = u.high;
  return held_;
}
