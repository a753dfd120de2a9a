// Free-form values: blanks, tabs, commas and line ends separate them, "r*"
// repeats a value or an empty value, "/" ends the read early.
#include "freeform_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace {

FreeFormResult failure(int number, std::string detail = {}) {
  return FreeFormResult{number, std::move(detail)};
}

FreeFormResult badCharacter(char c) { return failure(173, std::string(1, c)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeading(char c) { return c == '+' || c == '-' || c == '0'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (upper(text[i]) != word[i]) return false;
  return true;
}

bool startsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && sameWord(text.substr(0, word.size()), word);
}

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

}  // namespace

FreeFormResult convertInteger(std::string_view text, int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  for (; i < text.size() && isLeading(text[i]); ++i)
    if (text[i] == '-') negative = true;
  // Every character is checked before the range, so a foreign character is
  // reported even in a text too long for 32 bits.
  for (std::size_t k = i; k < text.size(); ++k)
    if (!isDigit(text[k])) return badCharacter(text[k]);
  // Magnitude up to 2^31, with anything beyond marked as too large.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > kLimit) return failure(171, std::string(text));
  }
  if (!negative && magnitude == kLimit) return failure(171, std::string(text));
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                 : static_cast<int32_t>(magnitude);
  return {};
}

FreeFormResult convertReal(std::string_view text, double& out) {
  std::size_t i = 0;
  bool negative = false;
  for (; i < text.size() && isLeading(text[i]); ++i)
    if (text[i] == '-') negative = true;

  std::string_view rest = text.substr(i);
  if (sameWord(rest, "INF")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return {};
  }
  if (sameWord(rest, "NAN")) {
    // One pattern whatever the sign: the positive quiet NaN.
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  if (startsWithWord(rest, "INF") || startsWithWord(rest, "NAN"))
    return badCharacter(rest[3]);

  // Mantissa: the significant digits kept (at most 17) and the power of ten
  // that scales them to the value typed.
  constexpr int kMaxDigits = 17;
  char digits[kMaxDigits];
  int kept = 0;
  int64_t scale = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (point) return badCharacter(c);
      point = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (kept == 0 && c == '0') {
      // A zero before the first significant digit only moves the point.
      if (point) --scale;
      continue;
    }
    if (kept < kMaxDigits) {
      digits[kept++] = c;
      if (point) --scale;
    } else if (!point) {
      ++scale;  // dropped, but it still counts for the magnitude
    }
  }

  // Exponent: a letter with an optional sign, or a sign alone, then digits.
  // A letter or sign without digits means exponent 0.
  int64_t exponent = 0;
  if (i < text.size()) {
    char c = upper(text[i]);
    if (c == 'E' || c == 'D' || c == 'Q') {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) c = text[i++];
    } else if (c == '+' || c == '-') {
      ++i;
    } else {
      return badCharacter(text[i]);
    }
    bool minus = c == '-';
    for (; i < text.size(); ++i) {
      if (!isDigit(text[i])) return badCharacter(text[i]);
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
    }
    if (minus) exponent = -exponent;
  }

  if (kept == 0) {
    out = negative ? -0.0 : 0.0;
    return {};
  }

  // "<digits>e<power>" is read by the standard conversion, which gives the
  // double nearest to it.
  char normal[kMaxDigits + 32];
  std::copy(digits, digits + kept, normal);
  char* p = normal + kept;
  *p++ = 'e';
  p = std::to_chars(p, normal + sizeof normal, clampPower(scale + exponent)).ptr;
  double value = 0;
  auto [end, ec] = std::from_chars(normal, p, value);
  // Too large rounds to infinity, too small to zero: neither is a value.
  if (ec != std::errc() || end != p || std::isinf(value) || value == 0)
    return failure(176, std::string(text));
  out = negative ? -value : value;
  return {};
}

FreeFormResult convertLogical(std::string_view text, int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == '.' || isSeparator(text[i]))) ++i;
  if (i == text.size()) return failure(1202);
  char c = upper(text[i]);
  if (c == 'T') {
    out = 1;
  } else if (c == 'F') {
    out = 0;
  } else {
    return failure(1202);
  }
  return {};
}

namespace {

FreeFormResult convertFor(const ValueRef& var, std::string_view text) {
  switch (var.kind) {
    case ValueKind::Integer:
      return convertInteger(text, *static_cast<int32_t*>(var.target));
    case ValueKind::Real:
      return convertReal(text, *static_cast<double*>(var.target));
    case ValueKind::Logical:
      return convertLogical(text, *static_cast<int32_t*>(var.target));
  }
  return {};
}

// The scan position over the lines of one read.
struct Cursor {
  explicit Cursor(LineSource& s) : source(s) {}

  LineSource& source;
  std::string line;
  std::size_t pos = 0;
  bool started = false;

  bool atEnd() const { return !started || pos >= line.size(); }
  char peek() const { return line[pos]; }

  // Skips blanks, tabs and line ends up to the next character; false when
  // the input ends first.
  bool skipToValue() {
    for (;;) {
      while (started && pos < line.size() && isSeparator(line[pos])) ++pos;
      if (!atEnd()) return true;
      if (!source.nextLine(line)) return false;
      started = true;
      pos = 0;
    }
  }

  std::string_view takeValueText() {
    std::size_t start = pos;
    while (pos < line.size() && !endsValue(line[pos])) ++pos;
    return std::string_view(line).substr(start, pos - start);
  }
};

}  // namespace

FreeFormResult parseFreeFormValues(LineSource& source,
                                   std::span<const ValueRef> vars) {
  Cursor in(source);
  bool emptyComma = true;
  // A repeat count still handing out its value (or its empty value).
  std::size_t repeatsLeft = 0;
  bool repeatHasValue = false;
  std::string repeatText;

  for (const ValueRef& var : vars) {
    if (repeatsLeft > 0) {
      --repeatsLeft;
      if (repeatHasValue) {
        FreeFormResult r = convertFor(var, repeatText);
        if (!r.ok()) return r;
      }
      continue;
    }

    // Find the first character of this variable's item.
    bool emptyValue = false;
    for (;;) {
      if (!in.skipToValue()) return failure(21);
      if (in.peek() != ',') break;
      ++in.pos;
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
      if (c == '"' || c == '\'') return failure(182);
      if (c == '(') return failure(184);
      if (c == '*') return failure(185);

      std::string_view text = in.takeValueText();
      emptyComma = false;
      bool atAsterisk = !in.atEnd() && in.peek() == '*';

      if (atAsterisk && repeated) return failure(185);  // "2*3*4"
      if (!atAsterisk) {
        if (repeated) {
          repeatText.assign(text);
          repeatHasValue = true;
        }
        FreeFormResult r = convertFor(var, text);
        if (!r.ok()) return r;
        break;
      }

      int32_t count = 0;
      FreeFormResult r = convertInteger(text, count);
      if (!r.ok()) return r;
      if (count < 1) return failure(185);
      ++in.pos;  // the asterisk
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
