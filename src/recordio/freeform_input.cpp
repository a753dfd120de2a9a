// Free-form values: blanks, tabs, commas and line ends separate them, "r*"
// repeats a value or an empty value, "/" ends the read early.
//
// A value text is taken one character at a time into a ValueText, which
// keeps what the conversion of each kind needs (counts, not characters) and
// the text's beginning for a report: a value of any length needs no more
// room than a short one.
#include "freeform_input.h"
#include "failure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace {

FreeFormResult failure(FailureNumber number, std::string detail = {}) {
  return FreeFormResult{number, std::move(detail)};
}

FreeFormResult badCharacter(char c) { return failure(FailureNumber::NotInNumber, std::string(1, c)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeading(char c) { return c == '+' || c == '-' || c == '0'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters that end a value text.
bool endsValue(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '*';
}

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

// A typed exponent stops growing here, so it cannot overflow; no text is
// long enough for its dropped digits to reach it.
constexpr int64_t kExponentCap = int64_t{1} << 50;

// Powers this far out lie beyond every double with at most 17 significant
// digits, so the conversion sees a short exponent with the same outcome.
constexpr int64_t kPowerClamp = 100000;

int64_t clampPower(int64_t e) {
  if (e > kPowerClamp) return kPowerClamp;
  if (e < -kPowerClamp) return -kPowerClamp;
  return e;
}

constexpr uint64_t kIntegerLimit = uint64_t{1} << 31;

}  // namespace

void ValueText::add(char c) {
  if (length_ < kExcerpt) head_[length_] = c;
  ++length_;

  // Logical: leading periods (and blanks) are passed over, the next
  // character decides.
  if (logical_ == Undecided && c != '.' && !isSeparator(c)) {
    char u = upper(c);
    logical_ = u == 'T' ? True : u == 'F' ? False : Neither;
  }

  // Signs and zeros in front are the same for integers and reals.
  if (leading_) {
    if (isLeading(c)) {
      if (c == '-') negative_ = true;
      return;
    }
    leading_ = false;
  }

  // Integer: digits only; the first other character is the failure.
  if (!integerBad_) {
    if (!isDigit(c)) {
      integerBad_ = true;
      integerBadChar_ = c;
    } else if (magnitude_ <= kIntegerLimit) {
      magnitude_ = magnitude_ * 10 + static_cast<uint64_t>(c - '0');
    }
  }

  // Real: the first characters after the signs, for the words INF and NAN.
  if (restLength_ < 4) word_[restLength_] = c;
  ++restLength_;

  switch (real_) {
    case Mantissa:
      if (c == '.') {
        if (point_) {
          real_ = RealBad;
          realBadChar_ = c;
        }
        point_ = true;
      } else if (isDigit(c)) {
        if (kept_ == 0 && c == '0') {
          // A zero before the first significant digit only moves the point.
          if (point_) --scale_;
        } else if (kept_ < kMaxDigits) {
          digits_[kept_++] = c;
          if (point_) --scale_;
        } else if (!point_) {
          ++scale_;  // dropped, but it still counts for the magnitude
        }
      } else if (upper(c) == 'E' || upper(c) == 'D' || upper(c) == 'Q') {
        real_ = ExponentSign;
      } else if (c == '+' || c == '-') {
        exponentMinus_ = c == '-';
        real_ = ExponentDigits;
      } else {
        real_ = RealBad;
        realBadChar_ = c;
      }
      break;
    case ExponentSign:
      if (c == '+' || c == '-') {
        exponentMinus_ = c == '-';
        real_ = ExponentDigits;
        break;
      }
      real_ = ExponentDigits;
      [[fallthrough]];
    case ExponentDigits:
      if (!isDigit(c)) {
        real_ = RealBad;
        realBadChar_ = c;
      } else if (exponent_ < kExponentCap) {
        exponent_ = exponent_ * 10 + (c - '0');
      }
      break;
    case RealBad:
      break;
  }
}

void ValueText::add(std::string_view text) {
  for (char c : text) add(c);
}

std::string ValueText::excerpt() const {
  std::string text(head_, length_ < kExcerpt ? length_ : kExcerpt);
  if (length_ > kExcerpt) text += "...";
  return text;
}

FreeFormResult ValueText::toInteger(int32_t& out) const {
  // Every character is checked before the range, so a foreign character is
  // reported even in a text too long for 32 bits.
  if (integerBad_) return badCharacter(integerBadChar_);
  if (magnitude_ > kIntegerLimit || (!negative_ && magnitude_ == kIntegerLimit))
    return failure(FailureNumber::IntegerOutOfRange, excerpt());
  out = negative_ ? static_cast<int32_t>(-static_cast<int64_t>(magnitude_))
                  : static_cast<int32_t>(magnitude_);
  return {};
}

FreeFormResult ValueText::toReal(double& out) const {
  auto isWord = [&](const char* w) {
    return restLength_ >= 3 && upper(word_[0]) == w[0] && upper(word_[1]) == w[1] &&
           upper(word_[2]) == w[2];
  };
  if (isWord("INF") || isWord("NAN")) {
    if (restLength_ > 3) return badCharacter(word_[3]);
    if (isWord("NAN")) {
      // One pattern whatever the sign: the positive quiet NaN.
      out = std::numeric_limits<double>::quiet_NaN();
    } else {
      out = negative_ ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    }
    return {};
  }
  if (real_ == RealBad) return badCharacter(realBadChar_);
  if (kept_ == 0) {
    out = negative_ ? -0.0 : 0.0;
    return {};
  }
  // "<digits>e<power>" is read by the standard conversion, which gives the
  // double nearest to it.
  char normal[kMaxDigits + 32];
  std::copy(digits_, digits_ + kept_, normal);
  char* p = normal + kept_;
  *p++ = 'e';
  int64_t exponent = exponentMinus_ ? -exponent_ : exponent_;
  p = std::to_chars(p, normal + sizeof normal, clampPower(scale_ + exponent)).ptr;
  double value = 0;
  auto [end, ec] = std::from_chars(normal, p, value);
  // Too large rounds to infinity, too small to zero: neither is a value.
  if (ec != std::errc() || end != p || std::isinf(value) || value == 0)
    return failure(FailureNumber::RealOutOfRange, excerpt());
  out = negative_ ? -value : value;
  return {};
}

FreeFormResult ValueText::toLogical(int32_t& out) const {
  if (logical_ == True || logical_ == False) {
    out = logical_ == True ? 1 : 0;
    return {};
  }
  return failure(FailureNumber::NotLogical);
}

FreeFormResult ValueText::to(const ValueRef& var) const {
  switch (var.kind) {
    case ValueKind::Integer:
      return toInteger(*static_cast<int32_t*>(var.target));
    case ValueKind::Real:
      return toReal(*static_cast<double*>(var.target));
    case ValueKind::Logical:
      return toLogical(*static_cast<int32_t*>(var.target));
  }
  return {};
}

FreeFormResult convertInteger(std::string_view text, int32_t& out) {
  ValueText v;
  v.add(text);
  return v.toInteger(out);
}

FreeFormResult convertReal(std::string_view text, double& out) {
  ValueText v;
  v.add(text);
  return v.toReal(out);
}

FreeFormResult convertLogical(std::string_view text, int32_t& out) {
  ValueText v;
  v.add(text);
  return v.toLogical(out);
}

bool LineSource::beginLine() {
  if (!nextLine(line_)) return false;
  pos_ = 0;
  return true;
}

int LineSource::peek() {
  return pos_ < line_.size() ? static_cast<unsigned char>(line_[pos_]) : kLineEnd;
}

void LineSource::advance() { ++pos_; }

void LineSource::endRead() {}

namespace {

// The scan position over the lines of one read.
struct Cursor {
  explicit Cursor(LineSource& s) : source(s) {}

  LineSource& source;
  bool started = false;

  bool atEnd() const { return !started || source.peek() == LineSource::kLineEnd; }
  char peek() const { return static_cast<char>(source.peek()); }

  // Skips blanks, tabs and line ends up to the next character; false when
  // the input ends first.
  bool skipToValue() {
    for (;;) {
      while (started && !atEnd() && isSeparator(peek())) source.advance();
      if (!atEnd()) return true;
      if (!source.beginLine()) return false;
      started = true;
    }
  }

  ValueText takeValueText() {
    ValueText text;
    while (!atEnd() && !endsValue(peek())) {
      text.add(peek());
      source.advance();
    }
    return text;
  }
};

FreeFormResult parse(Cursor& in, std::span<const ValueRef> vars) {
  bool emptyComma = true;
  // A repeat count still handing out its value (or its empty value).
  std::size_t repeatsLeft = 0;
  bool repeatHasValue = false;
  ValueText repeatText;

  for (const ValueRef& var : vars) {
    if (repeatsLeft > 0) {
      --repeatsLeft;
      if (repeatHasValue) {
        FreeFormResult r = repeatText.to(var);
        if (!r.ok()) return r;
      }
      continue;
    }

    // Find the first character of this variable's item.
    bool emptyValue = false;
    for (;;) {
      if (!in.skipToValue()) return failure(FailureNumber::EndOfInput);
      if (in.peek() != ',') break;
      in.source.advance();
      if (emptyComma) {
        emptyValue = true;
        break;
      }
      emptyComma = true;  // the comma only closed the value before it
    }
    if (emptyValue) continue;

    bool repeated = false;
    for (;;) {
      char c = in.peek();
      if (c == '/') return {};
      if (c == '"' || c == '\'') return failure(FailureNumber::QuotedValue);
      if (c == '(') return failure(FailureNumber::OpeningParenthesis);
      if (c == '*') return failure(FailureNumber::BadRepeatCount);

      ValueText text = in.takeValueText();
      emptyComma = false;
      bool atAsterisk = !in.atEnd() && in.peek() == '*';

      if (atAsterisk && repeated) return failure(FailureNumber::BadRepeatCount);  // "2*3*4"
      if (!atAsterisk) {
        if (repeated) {
          repeatText = text;
          repeatHasValue = true;
        }
        FreeFormResult r = text.to(var);
        if (!r.ok()) return r;
        break;
      }

      int32_t count = 0;
      FreeFormResult r = text.toInteger(count);
      if (!r.ok()) return r;
      if (count < 1) return failure(FailureNumber::BadRepeatCount);
      in.source.advance();  // the asterisk
      repeated = true;
      repeatsLeft = static_cast<std::size_t>(count) - 1;
      if (in.atEnd() || isSeparator(in.peek()) || in.peek() == ',') {
        repeatHasValue = false;  // r empty values, this variable's included
        break;
      }
    }
  }
  return {};
}

}  // namespace

FreeFormResult parseFreeFormValues(LineSource& source,
                                   std::span<const ValueRef> vars) {
  Cursor in(source);
  FreeFormResult r = parse(in, vars);
  source.endRead();
  return r;
}
