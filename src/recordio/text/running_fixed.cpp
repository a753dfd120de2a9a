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

const char* RunningFixedText::advance(double x, const RunningFormat& f) {
  FixedUnits u;
  if (!fixedUnits(f.d, x, u)) {
    // Not settled by the test (near a tie), or not above zero: rendered on
    // its own, the text held kept for the values that follow.
    renderFixed(single_, f.w, f.d, x);
    return single_;
  }
  // The text is a function of the digits alone: from the text held by
  // addition when the value moved forward a little, else anew.
  uint64_t n = u.n;
  bool kept = holding_ && (n == units_ || (n > units_ && n - units_ <= kMaxStep &&
                                           addUnits(held_, f.w, n - units_)));
  if (!kept) renderFixed(held_, f.w, f.d, x);
  if (held_[0] == '*') {
    holding_ = false;  // too wide: asterisks cannot be added to
    low_ = 0;
    high_ = 0;
    return held_;
  }
  holding_ = true;
  units_ = n;
  low_ = u.low;
  high_ = u.high;
  return held_;
}
