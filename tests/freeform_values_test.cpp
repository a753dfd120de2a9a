// Free-form values: the parser over lines from any source, the conversion of
// each kind of value, and free-form lines.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "freeform_input.h"

// Failure numbers by name, shown as numbers when a check fails.
void PrintTo(FailureNumber n, std::ostream* os) { *os << static_cast<int>(n); }

namespace {

using F = FailureNumber;

// ---------------------------------------------------------------- helpers

class Lines : public LineSource {
 public:
  // Hands out a fixed list of lines in order, so a test can script exactly what the parser sees
  // and later ask how many lines it took.
  explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // Returning false once the list is used up is what the parser meets as end of input; the rows
  // expecting EndOfInput rely on this.
  bool nextLine(std::string& line) override {
    if (next_ >= lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }
  // Counts only lines actually handed out, since a call after the end does not advance next_; the
  // `lines` column in SeparatorsSlashesAndRepeats checks that the parser stops reading as soon as
  // its variables are filled.
  std::size_t taken() const { return next_; }

 private:
  std::vector<std::string> lines_;
  // Index of the next line to hand out, which is also the number handed out so far.
  std::size_t next_ = 0;
};

// Doubles are compared by bit pattern, so -0.0 and 0.0, which compare equal as values, are told
// apart.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// Brackets make empty and blank lines visible in a trace: {"17", "", "  "} shows as "[17][][  ]".
std::string show(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "[" + l + "]";
  return s;
}

// The run parameters of the dialogue, all starting at 0 or false.
struct Params {
  // Logical fields are int32_t that receive 1 for true and 0 for false, as the expected rows show.
  int32_t hr = 0;
  double min = 0;
  int32_t firstscan = 0;
  int32_t lastscan = 0;
  int32_t lout = 0;
  int32_t lheader = 0;
};

// The six variables are filled in the dialogue's order: hour, minute, first scan, last scan, and
// the two logicals.
FreeFormResult readParams(Lines& in, Params& p) {
  // Each ValueRef pairs a kind with untyped storage; across this file Integer and Logical point at
  // int32_t and Real at double.
  const ValueRef vars[] = {
      {ValueKind::Integer, &p.hr},        {ValueKind::Real, &p.min},
      {ValueKind::Integer, &p.firstscan}, {ValueKind::Integer, &p.lastscan},
      {ValueKind::Logical, &p.lout},      {ValueKind::Logical, &p.lheader},
  };
  return parseFreeFormValues(in, vars);
}

// ---------------------------------------------------------------- parser

TEST(FreeFormValues, DialogueExamples) {
  struct Row {
    std::vector<std::string> typed;
    Params want;
  };
  // Worked rows: in "17 , , 1 100 t t" the blank between commas leaves min at its starting 0; "/"
  // ends the read with the two logicals untouched; a bare "2*" skips two variables; "and more"
  // after the last value is dropped.
  const Row rows[] = {
      {{"17 30.5 1 100 t t"}, {17, 30.5, 1, 100, 1, 1}},
      {{"17,30.5,1,100,.true.,.false."}, {17, 30.5, 1, 100, 1, 0}},
      {{"17 30.5", "1 100 t t"}, {17, 30.5, 1, 100, 1, 1}},
      {{"17 30.5 1 100 t", "f"}, {17, 30.5, 1, 100, 1, 0}},
      {{"17 , , 1 100 t t"}, {17, 0, 1, 100, 1, 1}},
      {{",30.5,1,100,t,t"}, {0, 30.5, 1, 100, 1, 1}},
      {{"17 30.5 1 100 /"}, {17, 30.5, 1, 100, 0, 0}},
      {{"17 30.5 2*1 2*t"}, {17, 30.5, 1, 1, 1, 1}},
      {{"17 3.05e1 1 100 T F and more"}, {17, 30.5, 1, 100, 1, 0}},
      {{"17 30.5 1 100 2*"}, {17, 30.5, 1, 100, 0, 0}},
      // Values over several lines with empty and blank lines between them.
      {{"17", "", "   ", "30.5", "\t", "1 100", "", "t t"}, {17, 30.5, 1, 100, 1, 1}},
      // A comma at the end of a line only closes the value before it.
      {{"17,30.5,", "1,100,t,t"}, {17, 30.5, 1, 100, 1, 1}},
      {{"\t17\t30.5 ,1,  100 ,t , t"}, {17, 30.5, 1, 100, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(show(row.typed));
    Lines in(row.typed);
    Params p;
    FreeFormResult r = readParams(in, p);
    // The detail is streamed out so that an unexpected failure shows what the parser objected to.
    EXPECT_EQ(r.number, F::None) << r.detail;
    EXPECT_EQ(p.hr, row.want.hr);
    // Compared bitwise so that a result of -0.0 would not pass for 0.
    EXPECT_EQ(bits(p.min), bits(row.want.min));
    EXPECT_EQ(p.firstscan, row.want.firstscan);
    EXPECT_EQ(p.lastscan, row.want.lastscan);
    EXPECT_EQ(p.lout, row.want.lout);
    EXPECT_EQ(p.lheader, row.want.lheader);
  }
}

TEST(FreeFormValues, DialogueFailures) {
  struct Row {
    std::vector<std::string> typed;
    FailureNumber number;
    std::string detail;
  };
  // Detail holds the offending character for NotInNumber ("." in "17.5", read as an integer) and
  // the whole text for out-of-range values; "t ," closes the t, then lheader finds no further
  // line, hence EndOfInput.
  const Row rows[] = {
      {{"17.5 30 1 100 t t"}, F::NotInNumber, "."},
      {{"17 30.5 1 100 yes no"}, F::NotLogical, ""},
      {{}, F::EndOfInput, ""},
      {{"17 30.5 1 100 t"}, F::EndOfInput, ""},
      {{"17 30.5", "", "  "}, F::EndOfInput, ""},
      {{"17 30.5 1 100 t ,"}, F::EndOfInput, ""},
      {{"99999999999 30.5 1 100 t t"}, F::IntegerOutOfRange, "99999999999"},
      {{"17 1e999 1 100 t t"}, F::RealOutOfRange, "1e999"},
      {{"17 -1.0E-999 1 100 t t"}, F::RealOutOfRange, "-1.0E-999"},
      {{"'17' 30.5 1 100 t t"}, F::QuotedValue, ""},
      {{"17 \"30.5\" 1 100 t t"}, F::QuotedValue, ""},
      {{"(17) 30.5 1 100 t t"}, F::OpeningParenthesis, ""},
      {{"*17 30.5 1 100 t t"}, F::BadRepeatCount, ""},
      {{"17 30.5 1 100 . t"}, F::NotLogical, ""},
      // A repeated value is converted anew for each kind.
      {{"17 30.5 1 100 2*1"}, F::NotLogical, ""},
      {{"17 30.5 1 3*100"}, F::NotLogical, ""},
      {{"17 INFINITY 1 100 t t"}, F::NotInNumber, "I"},
      {{"5- 30.5 1 100 t t"}, F::NotInNumber, "-"},
      {{"17 1.2.3 1 100 t t"}, F::NotInNumber, "."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(show(row.typed));
    Lines in(row.typed);
    Params p;
    FreeFormResult r = readParams(in, p);
    EXPECT_EQ(r.number, row.number);
    EXPECT_EQ(r.detail, row.detail);
  }
}

// "x" fails as the fourth value, so hr, min and firstscan keep what was read and lastscan stays at
// its starting 0.
TEST(FreeFormValues, FilledVariablesKeepTheirValuesOnFailure) {
  Lines in({"17 30.5 1 x"});
  Params p;
  FreeFormResult r = readParams(in, p);
  EXPECT_EQ(r.number, F::NotInNumber);
  EXPECT_EQ(r.detail, "x");
  EXPECT_EQ(p.hr, 17);
  EXPECT_EQ(p.min, 30.5);
  EXPECT_EQ(p.firstscan, 1);
  EXPECT_EQ(p.lastscan, 0);
}

// Separators, empty values, slashes and repeat counts, read into three
// integers that start at -1; `lines` is how many input lines the read took.
TEST(FreeFormValues, SeparatorsSlashesAndRepeats) {
  struct Row {
    std::vector<std::string> typed;
    int32_t a, b, c;
    std::size_t lines;
  };
  // Worked rows: "1 9*7 8" repeats 7 only into the two variables left, and 8 is dropped; "2*,9"
  // fills c, but in "2*,,9" the second comma is an empty value for c; "+02*-03 4" reads count 2
  // and value -3.
  const Row rows[] = {
      {{"1 2 3"}, 1, 2, 3, 1},
      {{"1,2,3"}, 1, 2, 3, 1},
      {{",2,3"}, -1, 2, 3, 1},
      {{"1,,3"}, 1, -1, 3, 1},
      {{"1, ,3"}, 1, -1, 3, 1},
      {{"1 , \t, 3"}, 1, -1, 3, 1},
      {{",,", "3"}, -1, -1, 3, 2},
      {{"1,", ",", "3"}, 1, -1, 3, 3},
      {{"1,2,", "3"}, 1, 2, 3, 2},
      {{"1", "", "\t", "2", "3"}, 1, 2, 3, 5},
      // The rest of the last line is dropped, malformed or not; later lines
      // are left alone.
      {{"1 2 3 4 x'(*/", "5"}, 1, 2, 3, 1},
      {{"1 2 3", "4"}, 1, 2, 3, 1},
      {{"/"}, -1, -1, -1, 1},
      {{"1 /"}, 1, -1, -1, 1},
      {{"1 2/3"}, 1, 2, -1, 1},
      {{"1,/ 2 3", "4 5 6"}, 1, -1, -1, 1},
      {{"1", "/"}, 1, -1, -1, 2},
      {{"3*7"}, 7, 7, 7, 1},
      {{"2*7 8"}, 7, 7, 8, 1},
      {{"2*7,8"}, 7, 7, 8, 1},
      {{"1*5 6 7"}, 5, 6, 7, 1},
      {{"1*5 2*"}, 5, -1, -1, 1},
      {{"5*7"}, 7, 7, 7, 1},  // cut short at the last variable
      {{"1 9*7 8"}, 1, 7, 7, 1},
      {{"2*", "9"}, -1, -1, 9, 2},
      {{"2* 9"}, -1, -1, 9, 1},
      {{"2*,9"}, -1, -1, 9, 1},
      {{"2*,,9"}, -1, -1, -1, 1},
      {{"2*\t9"}, -1, -1, 9, 1},
      {{"2*/ 9"}, -1, -1, -1, 1},
      {{"1 2*/ 9"}, 1, -1, -1, 1},
      {{"+02*-03 4"}, -3, -3, 4, 1},
      {{"+017 -0 --5"}, 17, 0, -5, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(show(row.typed));
    Lines in(row.typed);
    // Starting at -1 shows which variables the parser left alone.
    int32_t a = -1, b = -1, c = -1;
    const ValueRef vars[] = {{ValueKind::Integer, &a},
                             {ValueKind::Integer, &b},
                             {ValueKind::Integer, &c}};
    FreeFormResult r = parseFreeFormValues(in, vars);
    EXPECT_EQ(r.number, F::None) << r.detail;
    EXPECT_EQ(a, row.a);
    EXPECT_EQ(b, row.b);
    EXPECT_EQ(c, row.c);
    // Proves the read took no line beyond the ones it needed, e.g. "4" on a second line is never
    // fetched.
    EXPECT_EQ(in.taken(), row.lines);
  }
}

TEST(FreeFormValues, ItemFailures) {
  struct Row {
    std::string typed;
    FailureNumber number;
    std::string detail;
  };
  // A repeat count must be a positive integer: zero, a sign, a second star or a quote after it
  // fails; "2.0*1" fails at "." because the count is read as an integer, and 2147483648 is one
  // past the int32 maximum.
  const Row rows[] = {
      {"'1'", F::QuotedValue, ""},
      {"\"1\"", F::QuotedValue, ""},
      {"1 '", F::QuotedValue, ""},
      {"(1,2)", F::OpeningParenthesis, ""},
      {"*", F::BadRepeatCount, ""},
      {"1,*3", F::BadRepeatCount, ""},
      {"0*1", F::BadRepeatCount, ""},
      {"-1*1", F::BadRepeatCount, ""},
      {"-0*", F::BadRepeatCount, ""},
      {"+*1", F::BadRepeatCount, ""},
      {"2*3*4", F::BadRepeatCount, ""},
      {"2**", F::BadRepeatCount, ""},
      {"2*'a'", F::QuotedValue, ""},
      {"2*(", F::OpeningParenthesis, ""},
      {"a*1", F::NotInNumber, "a"},
      {"2.0*1", F::NotInNumber, "."},
      {"99999999999*1", F::IntegerOutOfRange, "99999999999"},
      {"2147483648*1", F::IntegerOutOfRange, "2147483648"},
      {"1 2 x3", F::NotInNumber, "x"},
      {"1 2", F::EndOfInput, ""},
      {"2*", F::EndOfInput, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    Lines in({row.typed});
    // Each row is one line only, so a value list that runs short, as in "1 2", ends in EndOfInput.
    int32_t a = 0, b = 0, c = 0;
    const ValueRef vars[] = {{ValueKind::Integer, &a},
                             {ValueKind::Integer, &b},
                             {ValueKind::Integer, &c}};
    FreeFormResult r = parseFreeFormValues(in, vars);
    EXPECT_EQ(r.number, row.number);
    EXPECT_EQ(r.detail, row.detail);
  }
}

// A repeated value is converted anew for the kind of each variable it fills.
TEST(FreeFormValues, RepeatedValueIsConvertedForEachKind) {
  struct Row {
    std::string typed;
    ValueKind kinds[3];
    FailureNumber number;
    double want[3];  // integers and logicals (1 or 0) as reals
  };
  // In "3*1" the same text 1 fills an Integer and a Real, then fails as a Logical; the third
  // wanted value 0 is the untouched zero start.
  const Row rows[] = {
      {"3*1", {ValueKind::Integer, ValueKind::Real, ValueKind::Logical}, F::NotLogical, {1, 1.0, 0}},
      {"2*2.5e0 .t", {ValueKind::Real, ValueKind::Real, ValueKind::Logical}, F::None, {2.5, 2.5, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    Lines in({row.typed});
    int32_t ints[3] = {};
    double reals[3] = {};
    // Each slot points into the array that matches its kind; the other array's slot stays zero.
    ValueRef vars[3];
    for (int k = 0; k < 3; ++k)
      vars[k] = {row.kinds[k], row.kinds[k] == ValueKind::Real ? static_cast<void*>(&reals[k])
                                                                : static_cast<void*>(&ints[k])};
    FreeFormResult r = parseFreeFormValues(in, vars);
    EXPECT_EQ(r.number, row.number);
    for (int k = 0; k < 3; ++k) {
      // Reading back from the array the kind chose lets one bitwise check cover integers, logicals
      // and reals.
      double got = row.kinds[k] == ValueKind::Real ? reals[k] : ints[k];
      EXPECT_EQ(bits(got), bits(row.want[k])) << "variable " << k;
    }
  }
}

// With no variables the parse succeeds without asking the source for any line.
TEST(FreeFormValues, NoVariablesTakeNoLine) {
  Lines in({"1"});
  FreeFormResult r = parseFreeFormValues(in, {});
  EXPECT_EQ(r.number, F::None);
  EXPECT_EQ(in.taken(), 0u);
}

// tiny is 1e-301 and big is 1 times 10^400 times 10^-400, that is 1.0; the integer has 1000
// leading zeros before 42.
TEST(FreeFormValues, LongValueTextIsConvertedWhole) {
  // 300 zeros after the point: far beyond any fixed-size text buffer.
  std::string tiny = "0." + std::string(300, '0') + "1";
  std::string big = "1" + std::string(400, '0') + "e-400";
  Lines in({tiny + "  " + big, std::string(1000, '0') + "42"});
  double x = 0, y = 0;
  int32_t n = 0;
  const ValueRef vars[] = {{ValueKind::Real, &x}, {ValueKind::Real, &y},
                           {ValueKind::Integer, &n}};
  FreeFormResult r = parseFreeFormValues(in, vars);
  EXPECT_EQ(r.number, F::None) << r.detail;
  EXPECT_EQ(bits(x), bits(1e-301));
  EXPECT_EQ(bits(y), bits(1.0));
  EXPECT_EQ(n, 42);
}

// ---------------------------------------------------------------- integers

TEST(FreeFormConversion, Integers) {
  struct Row {
    std::string text;
    FailureNumber number;
    int32_t value;  // when number is 0
    std::string detail;
  };
  // Range ends: -2147483648 is accepted and 2147483648 rejected; "99999999999999999999x" reports
  // x, not the range, and "12\r" shows a carriage return is not stripped.
  const Row rows[] = {
      {"0", F::None, 0, ""},
      {"-0", F::None, 0, ""},
      {"+", F::None, 0, ""},
      {"-", F::None, 0, ""},
      {"+-0", F::None, 0, ""},
      {"5", F::None, 5, ""},
      {"+017", F::None, 17, ""},
      {"--5", F::None, -5, ""},
      {"0-0+12", F::None, -12, ""},
      {"100", F::None, 100, ""},
      {"000000000000000000000000042", F::None, 42, ""},
      {"2147483647", F::None, 2147483647, ""},
      {"-2147483648", F::None, std::numeric_limits<int32_t>::min(), ""},
      {"2147483648", F::IntegerOutOfRange, 0, "2147483648"},
      {"-2147483649", F::IntegerOutOfRange, 0, "-2147483649"},
      {"+99999999999999999999999", F::IntegerOutOfRange, 0, "+99999999999999999999999"},
      {"17.0", F::NotInNumber, 0, "."},
      {"1e3", F::NotInNumber, 0, "e"},
      {"5-", F::NotInNumber, 0, "-"},
      {"1+", F::NotInNumber, 0, "+"},
      {"abc", F::NotInNumber, 0, "a"},
      {"12\r", F::NotInNumber, 0, "\r"},
      {"99999999999999999999x", F::NotInNumber, 0, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The odd start value shows that a failed conversion leaves the target unchanged.
    int32_t v = 12345;
    FreeFormResult r = convertInteger(row.text, v);
    EXPECT_EQ(r.number, row.number);
    EXPECT_EQ(r.detail, row.detail);
    EXPECT_EQ(v, row.number == F::None ? row.value : 12345);
  }
}

// ---------------------------------------------------------------- reals

TEST(FreeFormConversion, RealsAccepted) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double minSub = std::numeric_limits<double>::denorm_min();
  struct Row {
    std::string text;
    double value;
  };
  // Exponent letters e, d and q in either case, or a bare sign, start an exponent ("1.5-3" is
  // 0.0015); an empty exponent counts as zero; a mantissa with no non-zero digit gives zero signed
  // like the text, whatever its exponent.
  const Row rows[] = {
      {"30", 30.0},
      {"30.", 30.0},
      {"30.5", 30.5},
      {".5", 0.5},
      {"3.05E1", 30.5},
      {"3.05e1", 30.5},
      {"3.05d1", 30.5},
      {"3.05D1", 30.5},
      {"3.05q1", 30.5},
      {"3.05Q+1", 30.5},
      {"305e-1", 30.5},
      {"3050E-02", 30.5},
      {"3.05+1", 30.5},
      {"1.5-3", 0.0015},
      {"-1.5-3", -0.0015},
      {"--+1.5", -1.5},
      {"000.000123", 0.000123},
      {"0.1", 0.1},
      {"1.5E", 1.5},
      {"1.5e+", 1.5},
      {"1.5d-", 1.5},
      {"1.5-", 1.5},
      {"1e0000000000000000000000000005", 1e5},
      // No non-zero digit in the mantissa: zero, signed like the text.
      {"0", 0.0},
      {"+", 0.0},
      {".", 0.0},
      {"E5", 0.0},
      {"0e999999", 0.0},
      {"-0.0", -0.0},
      {"-", -0.0},
      {"INF", inf},
      {"inf", inf},
      {"+0Inf", inf},
      {"-iNf", -inf},
      // The extremes of the double range.
      {"1.7976931348623157e308", DBL_MAX},
      {"1.7976931348623158e308", DBL_MAX},
      {"-1.7976931348623158e308", -DBL_MAX},
      {"2.2250738585072014e-308", DBL_MIN},
      {"2.2250738585072011e-308", std::nextafter(DBL_MIN, 0.0)},
      {"4.9e-324", minSub},
      {"2.4703282292062328e-324", minSub},
      // At most 17 significant digits: the 18th would lift this tie to ...994.
      {"9007199254740993.01", 9007199254740992.0},
      {"9007199254740993.1", 9007199254740994.0},
      {"123456789012345678901", 1.2345678901234567e20},
      {"1" + std::string(300, '0'), 1e300},
      {"12345678901234567890.5e-19", 1.2345678901234567},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Sentinel 7 would survive if no value were stored.
    double v = 7;
    FreeFormResult r = convertReal(row.text, v);
    EXPECT_EQ(r.number, F::None) << r.detail;
    EXPECT_EQ(bits(v), bits(row.value)) << v;
  }
}

TEST(FreeFormConversion, NanIsThePositiveQuietNan) {
  for (const char* text : {"NAN", "nan", "NaN", "-nan", "+-0NAN"}) {
    SCOPED_TRACE(text);
    double v = 0;
    FreeFormResult r = convertReal(text, v);
    EXPECT_EQ(r.number, F::None);
    // Any sign or leading zeros still give the one positive quiet NaN pattern, with the sign bit
    // clear.
    EXPECT_EQ(bits(v), 0x7FF8000000000000u);
  }
}

TEST(FreeFormConversion, RealsRejected) {
  struct Row {
    std::string text;
    FailureNumber number;
    std::string detail;
  };
  // A non-zero mantissa that rounds to zero or past DBL_MAX is out of range:
  // 2.4703282292062327e-324 is just under half of the smallest subnormal, while ...328 in the
  // accepted rows still rounds up to it.
  const Row rows[] = {
      {"1.2.3", F::NotInNumber, "."},
      {"..", F::NotInNumber, "."},
      {"INFINITY", F::NotInNumber, "I"},
      {"infx", F::NotInNumber, "x"},
      {"NANA", F::NotInNumber, "A"},
      {"IN", F::NotInNumber, "I"},
      {"1INF", F::NotInNumber, "I"},
      {"1e5.0", F::NotInNumber, "."},
      {"1e+-5", F::NotInNumber, "-"},
      {"1.5-+3", F::NotInNumber, "+"},
      {"1e5e", F::NotInNumber, "e"},
      {"1E2D3", F::NotInNumber, "D"},
      {"1x", F::NotInNumber, "x"},
      {"t", F::NotInNumber, "t"},
      {"1,5", F::NotInNumber, ","},
      {"12345678901234567890123x", F::NotInNumber, "x"},
      {"1e309", F::RealOutOfRange, "1e309"},
      {"-1e309", F::RealOutOfRange, "-1e309"},
      {"1.7976931348623159e308", F::RealOutOfRange, "1.7976931348623159e308"},
      {"1e-400", F::RealOutOfRange, "1e-400"},
      {"2.4703282292062327e-324", F::RealOutOfRange, "2.4703282292062327e-324"},
      {"1e99999999999999999999999999", F::RealOutOfRange, "1e99999999999999999999999999"},
      {"1e-99999999999999999999999999", F::RealOutOfRange, "1e-99999999999999999999999999"},
      {"1" + std::string(400, '0'), F::RealOutOfRange, "1" + std::string(39, '0') + "..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    double v = 7;
    FreeFormResult r = convertReal(row.text, v);
    EXPECT_EQ(r.number, row.number);
    EXPECT_EQ(r.detail, row.detail);
    // A rejected text must not overwrite the sentinel.
    EXPECT_EQ(v, 7.0);
  }
}

// Random decimal texts of at most 17 significant digits, across the whole
// double range: the result must be the nearest double, as strtod gives it.
TEST(FreeFormConversion, RealsMatchStrtod) {
  // A fixed seed keeps the 50000 generated texts the same on every run.
  std::mt19937_64 rng(20240611);
  auto pick = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  for (int iter = 0; iter < 50000; ++iter) {
    std::string text;
    // 0 gives no sign, 1 a minus and 2 a plus.
    int sign = pick(0, 2);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    if (pick(0, 3) == 0) text += std::string(static_cast<std::size_t>(pick(1, 3)), '0');
    // The first digit is 1 to 9, so the mantissa is never zero and has at most 17 significant
    // digits.
    int n = pick(1, 17);
    std::string digits;
    digits += static_cast<char>('1' + pick(0, 8));
    for (int k = 1; k < n; ++k) digits += static_cast<char>('0' + pick(0, 9));
    // pointAt -1 means no point, 0 a point before every digit and n one after every digit.
    int pointAt = pick(-1, n);  // -1: no point
    // The zeros go in before the point is inserted at index 0, so they land after the point:
    // ".000123" rather than "000.123".
    if (pointAt == 0 && pick(0, 1)) digits.insert(0, std::string(static_cast<std::size_t>(pick(1, 20)), '0'));
    if (pointAt >= 0) digits.insert(static_cast<std::size_t>(pointAt), ".");
    text += digits;
    // 0 writes no exponent, 1 a lowercase e and 2 or 3 an uppercase E.
    int exponentKind = pick(0, 3);
    if (exponentKind > 0) {
      text += exponentKind == 1 ? "e" : "E";
      // The exponent range reaches beyond both ends of the double range, so overflow and underflow
      // both occur.
      int e = pick(-345, 330);
      if (e >= 0 && pick(0, 1)) text += '+';
      text += std::to_string(e);
    }
    SCOPED_TRACE(text);

    errno = 0;
    double want = std::strtod(text.c_str(), nullptr);
    double got = 7;
    FreeFormResult r = convertReal(text, got);
    // strtod gives zero on underflow of this non-zero mantissa and infinity on overflow;
    // convertReal must then refuse the text rather than store either.
    if (want == 0 || std::isinf(want)) {
      ASSERT_EQ(r.number, F::RealOutOfRange);
      // A report quotes 40 characters of a longer value.
      ASSERT_EQ(r.detail, text.size() > 40 ? text.substr(0, 40) + "..." : text);
    } else {
      ASSERT_EQ(r.number, F::None) << r.detail;
      ASSERT_EQ(bits(got), bits(want));
    }
  }
}

// ---------------------------------------------------------------- logicals

TEST(FreeFormConversion, Logicals) {
  struct Row {
    std::string text;
    FailureNumber number;
    int32_t value;
  };
  // One or more leading dots may come first; after them T or F decides and the rest is ignored
  // ("Fx", "F1"); a digit, a sign or dots alone fail.
  const Row rows[] = {
      {".t", F::None, 1},     {"T", F::None, 1},      {"t", F::None, 1},      {"true", F::None, 1},
      {".TRUE.", F::None, 1}, {"..t", F::None, 1},    {".FALSE.", F::None, 0}, {"f", F::None, 0},
      {"False", F::None, 0},  {"Fx", F::None, 0},     {"F1", F::None, 0},     {"1", F::NotLogical, 0},
      {"yes", F::NotLogical, 0}, {".", F::NotLogical, 0},   {"...", F::NotLogical, 0}, {"0", F::NotLogical, 0},
      {".x", F::NotLogical, 0},  {"-t", F::NotLogical, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int32_t v = 9;
    FreeFormResult r = convertLogical(row.text, v);
    EXPECT_EQ(r.number, row.number);
    // Logical failures carry no detail text.
    EXPECT_EQ(r.detail, "");
    EXPECT_EQ(v, row.number == F::None ? row.value : 9);
  }
}

// ---------------------------------------------------------------- free-form lines

std::string padded(std::string s, std::size_t n = 72) {
  // resize pads with blanks up to n, and would cut a longer text down to n.
  s.resize(n, ' ');
  return s;
}

TEST(FreeFormLine, Built) {
  const std::string name72 = padded("scan001.dat");
  struct Row {
    std::string line;
    std::string want;
  };
  // Each line starts with one blank; texts join directly, an integer is set off by one blank, and
  // an empty text followed by 3 gives two blanks before it.
  const Row rows[] = {
      {buildFreeFormLine({"*** warning - syncseq not ok", FreeFormItem::i16(1664),
                          FreeFormItem::i32(1666)}),
       " *** warning - syncseq not ok 1664 1666"},
      {buildFreeFormLine({"*** warning - syncseq not ok", FreeFormItem::i16(-2),
                          FreeFormItem::i32(1664)}),
       " *** warning - syncseq not ok -2 1664"},
      {buildFreeFormLine({"input: Riegl file"}), " input: Riegl file"},
      {buildFreeFormLine({std::string_view(name72)}), " " + name72},
      {buildFreeFormLine({}), " "},
      {buildFreeFormLine({FreeFormItem::i16(5)}), " 5"},
      {buildFreeFormLine({FreeFormItem::i16(0), FreeFormItem::i32(0)}), " 0 0"},
      {buildFreeFormLine({FreeFormItem::i16(-32768), FreeFormItem::i16(32767)}),
       " -32768 32767"},
      {buildFreeFormLine({FreeFormItem::i32(std::numeric_limits<int32_t>::min()),
                          FreeFormItem::i32(std::numeric_limits<int32_t>::max())}),
       " -2147483648 2147483647"},
      // Texts join directly; an integer is followed by one blank before a text.
      {buildFreeFormLine({"ab ", "cd", FreeFormItem::i32(7), "x ", "y"}), " ab cd 7 x y"},
      {buildFreeFormLine({FreeFormItem::i32(1), "text  "}), " 1 text  "},
      {buildFreeFormLine({""}), " "},
      {buildFreeFormLine({"", FreeFormItem::i32(3)}), "  3"},
      {buildFreeFormLine({std::string_view(std::string(100, 'w'))}),
       " " + std::string(100, 'w')},
  };
  for (const Row& row : rows) EXPECT_EQ(row.line, row.want);
  // The 72-character padded name plus the leading blank gives 73 characters: trailing blanks are
  // kept.
  EXPECT_EQ(buildFreeFormLine({std::string_view(name72)}).size(), 73u);
}

}  // namespace
