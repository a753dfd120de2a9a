// Free-form value input, split from the console so that it can be driven
// from any source of lines.  readFreeFormValues is this parser fed by the
// console line reader; a failure comes back as its number and detail and the
// caller decides how to end the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "failure.h"
#include "freeform.h"

// Where the parser takes its lines from.  A line is handed over without its
// line end.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line into `line`; false at the end of input.
  virtual bool nextLine(std::string& line) = 0;

  // The parser reads characters through these.  By default they take whole
  // lines from nextLine; a source that reads a stream gives characters one
  // at a time instead, so that a line of any length needs no room.
  static constexpr int kLineEnd = -1;
  // Starts the next line; false at the end of input.
  virtual bool beginLine();
  // The current line's next character (0 to 255), or kLineEnd.
  virtual int peek();
  // Passes over the character that peek gave.
  virtual void advance();
  // The read is over: the rest of the current line is dropped.
  virtual void endRead();

 private:
  std::string line_;
  std::size_t pos_ = 0;
};

// None: success.  Otherwise a failure of console input with its detail: the
// value text for IntegerOutOfRange and RealOutOfRange, the offending
// character for NotInNumber, empty for the others.
struct FreeFormResult {
  FailureNumber number = FailureNumber::None;
  std::string detail;
  bool ok() const { return number == FailureNumber::None; }
};

// Reads values into `vars` in order, starting on a fresh line and taking as
// many lines as it needs.  The rest of the last line taken is dropped.  On a
// failure the variables filled before it keep their new values.
FreeFormResult parseFreeFormValues(LineSource& source,
                                   std::span<const ValueRef> vars);

// One value text, taken a character at a time: it keeps what the
// conversion of each kind needs from the text, in a fixed room whatever the
// text's length, and the text's first characters for a failure report.
class ValueText {
 public:
  // A report quotes at most this many characters of a value, then "...".
  static constexpr std::size_t kExcerpt = 40;

  void add(char c);
  void add(std::string_view text);
  // `out` is written only on success.
  FreeFormResult toInteger(int32_t& out) const;
  FreeFormResult toReal(double& out) const;
  FreeFormResult toLogical(int32_t& out) const;
  FreeFormResult to(const ValueRef& var) const;
  // The text as a report quotes it.
  std::string excerpt() const;

 private:
  static constexpr int kMaxDigits = 17;  // significant digits a real keeps
  enum Logical { Undecided, True, False, Neither };
  enum Real { Mantissa, ExponentSign, ExponentDigits, RealBad };

  char head_[kExcerpt] = {};
  std::size_t length_ = 0;
  Logical logical_ = Undecided;
  // Signs and zeros in front.
  bool leading_ = true;
  bool negative_ = false;
  // Integer: the first character that is not a digit, or the magnitude up
  // to 2^31 (anything beyond stays above it).
  bool integerBad_ = false;
  char integerBadChar_ = 0;
  uint64_t magnitude_ = 0;
  // Real: the first four characters after the signs (for INF and NAN), the
  // significant digits kept and the power of ten that scales them, and the
  // exponent typed.
  char word_[4] = {};
  std::size_t restLength_ = 0;
  Real real_ = Mantissa;
  char realBadChar_ = 0;
  char digits_[kMaxDigits] = {};
  int kept_ = 0;
  int64_t scale_ = 0;
  bool point_ = false;
  bool exponentMinus_ = false;
  int64_t exponent_ = 0;
};

// Conversion of one value text for each kind.  `out` is written only on
// success.  A value text out of range is quoted as ValueText::excerpt does.
FreeFormResult convertInteger(std::string_view text, int32_t& out);
FreeFormResult convertReal(std::string_view text, double& out);
FreeFormResult convertLogical(std::string_view text, int32_t& out);
