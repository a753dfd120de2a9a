// Fixed-width fields and the layout walk, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "field.h"
#include "layout_walk.h"
#include "reference_fixed.h"

namespace {

// A quiet NaN; the table negates it with a leading minus to reach the sign-bit case that must
// print as "-NaN".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One field rendered on its own: an I field for integer values, Fw.d for reals.
std::string render(int w, int d, const FieldValue& v) {
  // The string starts as w question marks, so any character the renderer fails to write shows up
  // as '?' when compared against want.
  std::string out(static_cast<std::size_t>(w), '?');
  // F64 and F32 values go to the fixed renderers with w.d; every other kind goes to renderInteger
  // with v.i, and d is ignored. For F32, v.x is narrowed to float before the 32-bit renderer sees
  // it.
  switch (v.kind) {
    case FieldValue::F64:
      renderFixed(out.data(), w, d, v.x);
      break;
    case FieldValue::F32:
      renderFixed32(out.data(), w, d, static_cast<float>(v.x));
      break;
    default:
      renderInteger(out.data(), w, v.i);
      break;
  }
  return out;
}

struct FieldCase {
  const char* field;  // for messages only
  int w, d;
  FieldValue value;
  const char* want;
};

// The worked fields, plus the edges around them.  Every real case is also
// checked against the reference renderer, so the two cannot drift apart.
const FieldCase kFieldCases[] = {
    {"F9.5", 9, 5, 12.5, " 12.50000"},
    {"F9.5", 9, 5, 0.5, "  0.50000"},
    {"F9.5", 9, 5, -0.5, " -0.50000"},
    {"F9.5", 9, 5, 0.000004, "  0.00000"},
    {"F9.5", 9, 5, -0.000004, "  0.00000"},
    {"F9.5", 9, 5, 0.000005, "  0.00001"},
    {"F9.5", 9, 5, -0.000009, " -0.00001"},
    {"F9.5", 9, 5, 0.0, "  0.00000"},
    {"F9.5", 9, 5, -0.0, "  0.00000"},
    {"F9.5", 9, 5, 999.999994, "999.99999"},
    {"F9.5", 9, 5, 999.999996, "*********"},
    {"F9.5", 9, 5, 1234.5, "*********"},
    {"F9.3", 9, 3, 524.280024902, "  524.280"},
    {"F9.2", 9, 2, 0.125, "     0.12"},
    {"F9.2", 9, 2, 0.375, "     0.38"},
    {"F11.7", 11, 7, 13.123456789, " 13.1234568"},
    {"F12.8", 12, 8, 0.325830966, "  0.32583097"},
    {"F24.8", 24, 8, -1234567.125, "       -1234567.12500000"},
    {"F12.6", 12, 6, 0.008f, "    0.008000"},
    {"F12.6", 12, 6, 0.01f, "    0.010000"},
    {"F12.6", 12, 6, 1e-5f, "    0.000010"},
    {"F12.6", 12, 6, 1234.5678f, " 1234.567750"},
    {"F7.5", 7, 5, 0.5, "0.50000"},
    {"F7.5", 7, 5, -0.5, "-.50000"},
    {"F6.5", 6, 5, 0.5, ".50000"},
    {"F6.5", 6, 5, -0.5, "******"},
    {"F9.5", 9, 5, kNaN, "NaN      "},
    {"F9.5", 9, 5, -kNaN, "-NaN     "},
    {"F9.5", 9, 5, -kInf, "-Inf     "},
    {"F3.1", 3, 1, -kInf, "***"},
    {"I4", 4, 0, -7, "  -7"},
    {"I7", 7, 0, 1234567, "1234567"},
    {"I7", 7, 0, 12345678, "*******"},
    {"I7", 7, 0, 0, "      0"},
    {"I4", 4, 0, -999, "-999"},
    {"I4", 4, 0, -1000, "****"},
    {"I4", 4, 0, int8_t{-128}, "-128"},
    {"I5", 5, 0, int16_t{-32768}, "*****"},
    {"I4", 4, 0, 65839, "****"},

    // Integers at their limits.
    {"I4", 4, 0, static_cast<int8_t>(0xFE), "  -2"},
    {"I11", 11, 0, std::numeric_limits<int32_t>::min(), "-2147483648"},
    {"I10", 10, 0, std::numeric_limits<int32_t>::min(), "**********"},
    {"I10", 10, 0, std::numeric_limits<int32_t>::max(), "2147483647"},
    {"I6", 6, 0, int16_t{-32768}, "-32768"},
    {"I1", 1, 0, 0, "0"},
    {"I1", 1, 0, -1, "*"},
    {"I12", 12, 0, 100, "         100"},

    // NaN and infinities: the word when it fits, left-aligned.
    {"F3.1", 3, 1, kNaN, "NaN"},
    {"F3.1", 3, 1, -kNaN, "***"},
    {"F4.0", 4, 0, kInf, "Inf "},
    {"F2.0", 2, 0, kInf, "**"},
    {"F9.5", 9, 5, std::numeric_limits<float>::infinity(), "Inf      "},
    {"F9.5", 9, 5, -std::numeric_limits<float>::quiet_NaN(), "-NaN     "},

    // Zero needs the point and d zeros; the 0 before it only when it fits.
    {"F6.5", 6, 5, 0.0, ".00000"},
    {"F5.5", 5, 5, -0.0, "*****"},
    {"F2.0", 2, 0, 0.0, "0."},
    {"F1.0", 1, 0, 0.0, "."},
    {"F9.5", 9, 5, 0.0f, "  0.00000"},

    // d = 0: the point stays; half to even and K' = 0.
    {"F5.0", 5, 0, 2.5, "   2."},
    {"F5.0", 5, 0, 3.5, "   4."},
    {"F5.0", 5, 0, -2.5, "  -2."},
    {"F18.0", 18, 0, 2251799813685248.5, " 2251799813685248."},  // 2^51 + 1/2
    {"F18.0", 18, 0, 2251799813685249.5, " 2251799813685250."},
    {"F3.0", 3, 0, 0.5, " 0."},
    {"F3.0", 3, 0, -0.5, " 0."},
    {"F3.0", 3, 0, 0.7, " 1."},
    {"F3.0", 3, 0, -0.7, "-1."},
    {"F1.0", 1, 0, -0.2, "."},
    {"F2.0", 2, 0, 0.2, "0."},

    // Carries into a new leading digit.
    {"F7.4", 7, 4, 9.99995, "10.0000"},
    {"F6.4", 6, 4, 9.99995, "******"},
    {"F7.5", 7, 5, 0.000006, "0.00001"},
    {"F9.5", 9, 5, -0.000006, " -0.00001"},
    {"F5.2", 5, 2, 99.995, "*****"},  // 99.99500000000000454...: carries to 100.00
    {"F6.2", 6, 2, 99.996, "100.00"},
    {"F9.5", 9, 5, 0.999999, "  1.00000"},

    // More than 16 (9) significant digits: the rest are zeros.
    {"F22.20", 22, 20, 1.0 / 3.0, "0.33333333333333330000"},
    {"F21.0", 21, 0, 1152921504606846976.0, " 1152921504606847000."},
    {"F30.5", 30, 5, 1e20, "   100000000000000000000.00000"},
    {"F16.10", 16, 10, 0.1f, "    0.1000000010"},
    {"F16.10", 16, 10, 1.0f / 3.0f, "    0.3333333430"},
    {"F14.0", 14, 0, 16777217.0f, "     16777216."},
    {"F14.0", 14, 0, 123456789012.0f, " 123456791000."},

    // Cut after the 18th (16th) digit before the half-even test: these end
    // in ...5 0 and then non-zero digits that the cut drops.
    {"F20.15", 20, 15, 7.2922058466003925, "   7.292205846600392"},
    {"F20.15", 20, 15, 5.3700173444682715, "   5.370017344468272"},
    {"F20.15", 20, 15, 9.66975, "   9.669750000000001"},  // ...0 5 1: the 18th digit counts
    {"F22.0", 22, 0, 33578775050000007168.0f, " 33578775000000000000."},

    // Far ends of the double range.
    {"F40.38", 40, 38, 1e-30, "0.00000000000000000000000000000100000000"},
    {"F9.2", 9, 2, 1e-300, "     0.00"},
    {"F9.2", 9, 2, -5e-324, "     0.00"},
    {"F9.2", 9, 2, 1e300, "*********"},
    {"F9.2", 9, 2, -std::numeric_limits<double>::max(), "*********"},
    {"F40.0", 40, 0, 0x1p120, "  1329227995784916000000000000000000000."},
};

// Value-parameterised fixture: each row of kFieldCases becomes its own test.
class FieldCases : public ::testing::TestWithParam<FieldCase> {};

// Each row is checked twice against the same want, once through the fast renderer and once through
// the reference of matching kind. A wrong want, or either renderer drifting, fails the row.
TEST_P(FieldCases, RenderExactly) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(render(c.w, c.d, c.value), c.want) << c.field;
  if (c.value.kind == FieldValue::F64) {
    EXPECT_EQ(reference::fixed64(c.w, c.d, c.value.x), c.want) << "reference " << c.field;
  } else if (c.value.kind == FieldValue::F32) {
    EXPECT_EQ(reference::fixed32(c.w, c.d, static_cast<float>(c.value.x)), c.want)
        << "reference " << c.field;
  } else {
    EXPECT_EQ(reference::integerField(c.w, c.value.i), c.want) << "reference " << c.field;
  }
}

// Found by argument-dependent lookup in this namespace, so a failing row is printed as, for
// example, F9.5 -> " 12.50000" instead of as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.field << " -> \"" << c.want << '"'; }

// Test names are the row index plus the field with dots turned into underscores; for example, row
// 0 becomes "0_F9_5". The index keeps names unique, since many rows share a field string, and
// gtest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Table, FieldCases, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                           std::string name = std::to_string(info.index) + "_" + info.param.field;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

// Every 64-bit result must match the reference, while the 32-bit and integer calls are checked
// only for staying inside their w characters. d reaches values at and past w, so fields with no
// room for their digits are covered too.
TEST(FieldWidth, EveryWidthWritesExactlyItsCharacters) {
  // Guard bytes on both sides: a field never writes outside its w characters.
  // 2^681 and 2^-681 lie where floor(E * log10 2) is hardest to get right.
  const double xs[] = {0.0,    -0.0,       1.5,         -1.5,   1e-7, 123456.789, 1e300,
                       kNaN,   -kInf,      5e-324,      0x1p681, -0x1p-681, 0x1p-877,
                       1e-200, 0x1.fffffffffffffp+1023};
  // w takes 1, 8, 15 and so on up to 253.
  for (int w = 1; w <= 255; w += 7) {
    for (int d : {0, 1, 5, 40, 200, 250, 255}) {
      for (double x : xs) {
        // One guard byte on each side of the w characters: the field is written at offset 1 and
        // both ends must still be '#'.
        std::string buf(static_cast<std::size_t>(w) + 2, '#');
        renderFixed(buf.data() + 1, w, d, x);
        ASSERT_EQ(buf.front(), '#');
        ASSERT_EQ(buf.back(), '#');
        ASSERT_EQ(buf.substr(1, static_cast<std::size_t>(w)), reference::fixed64(w, d, x))
            << "F" << w << "." << d << " " << x;
        renderFixed32(buf.data() + 1, w, d, static_cast<float>(x));
        ASSERT_EQ(buf.back(), '#');
        // The integer grows with w: w = 1 gives -12345, which cannot fit and exercises the
        // asterisk fill, while w = 8 gives -98760, right-aligned.
        renderInteger(buf.data() + 1, w, static_cast<int32_t>(w) * -12345);
        ASSERT_EQ(buf.back(), '#');
      }
    }
  }
}

// ------------------------------------------------------------ layout walk

struct Line {
  // The text of one line handed out by the walk, plus whether a slash or the end of the call
  // closed it.
  std::string text;
  LineEnd how;
  // Defaulted equality lets whole vectors of lines be compared with EXPECT_EQ.
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& l, std::ostream* os) {
  *os << '"' << l.text << "\" " << (l.how == LineEnd::BySlash ? "BySlash" : "ByCall");
}

// Callback for walkLayout. It copies each view into an owned string, so a stored line does not
// depend on the view's storage once the call returns.
void collect(void* ctx, std::string_view text, LineEnd how) {
  static_cast<std::vector<Line>*>(ctx)->push_back({std::string(text), how});
}

// Runs a layout over the values and returns every line in the order the callback received them.
std::vector<Line> walk(const Layout& layout, std::initializer_list<FieldValue> values) {
  std::vector<Line> lines;
  walkLayout(layout, values, collect, &lines);
  return lines;
}

// The leading slash yields an empty first line. There are four F12.6 fields but three reals are
// passed, so the walk stops at the fourth, and that last line ends ByCall.
constexpr auto kHeaderReport = compileLayout(
    "/' RIEGL HEADER bytes:',I4,', bytes pr scan:',I5,' bytes pr meas:',I5/"
    "' measurements per scan:',I5/' range,angle and timer units:',4F12.6");
// Widths 7+4+9+4+9+6+9+11 give a 59-character line with no literals.
constexpr auto kListingLine = compileLayout("I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7");
constexpr auto kStartEpoch = compileLayout("' file start epoch:',F9.5");
constexpr auto kLastEpoch = compileLayout("' last epoch read: ',F9.5");
constexpr auto kScanCount = compileLayout("' number of scans output on scanlist.out:',I7");

TEST(LayoutWalk, HeaderReportStopsAtTheFourthReal) {
  auto lines = walk(kHeaderReport, {int32_t{47}, int16_t{1666}, int16_t{8}, int16_t{208}, 0.008f,
                                    0.01f, 1e-5f});
  std::vector<Line> want = {
      {"", LineEnd::BySlash},
      {" RIEGL HEADER bytes:  47, bytes pr scan: 1666 bytes pr meas:    8", LineEnd::BySlash},
      {" measurements per scan:  208", LineEnd::BySlash},
      {" range,angle and timer units:    0.008000    0.010000    0.000010", LineEnd::ByCall},
  };
  EXPECT_EQ(lines, want);
  ASSERT_EQ(lines.size(), 4u);
  // 20-character label + I4 + 16 + I5 + 15 + I5 = 65; the next line is 23 + 5 = 28, and the last
  // is 29 + 3 × 12 = 65.
  EXPECT_EQ(lines[1].text.size(), 65u);
  EXPECT_EQ(lines[2].text.size(), 28u);
  EXPECT_EQ(lines[3].text.size(), 65u);
}

TEST(LayoutWalk, ProgramLines) {
  struct Case {
    const char* name;
    std::vector<Line> got;
    std::string want;
  };
  // In the overflow row, each field too narrow for its value is filled with asterisks. For
  // instance, 1e6 needs 11 characters for F9.3, and 12345678 needs 8 for I7. Only int8 -128 fits
  // its I4, which gives 20 stars, "-128", then 35 stars.
  const Case cases[] = {
      {"listing line",
       walk(kListingLine, {int32_t{1}, int32_t{105}, 80.0000037997961, int8_t{-2},
                           46.89999895170331, int32_t{0}, 0.4999999873689376,
                           10.000138888885381}),
       "      1 105   80.000  -2   46.900     0  0.50000 10.0001389"},
      {"listing line, every field overflowing",
       walk(kListingLine, {int32_t{12345678}, int32_t{-1000}, 1e6, int8_t{-128}, -1e5,
                           int32_t{1000000}, 1000.0, -100.0}),
       std::string(20, '*') + "-128" + std::string(35, '*')},
      {"start epoch", walk(kStartEpoch, {10.0 + 17.3 / 60.0}), " file start epoch: 10.28833"},
      {"last epoch", walk(kLastEpoch, {10.000138888885381}), " last epoch read:  10.00014"},
      {"scan count", walk(kScanCount, {int32_t{1234}}),
       " number of scans output on scanlist.out:   1234"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.got.size(), 1u) << c.name;
    EXPECT_EQ(c.got[0].text, c.want) << c.name;
    EXPECT_EQ(c.got[0].how, LineEnd::ByCall) << c.name;
  }
  // 59 comes from the field widths, 18 + 9 = 27 for the start epoch, and 40 + 7 = 47 for the scan
  // count.
  EXPECT_EQ(cases[0].got[0].text.size(), 59u);
  EXPECT_EQ(cases[2].got[0].text.size(), 27u);
  EXPECT_EQ(cases[4].got[0].text.size(), 47u);
}

// The rows pin down the walk's rules. Literals are written up to the first field that has no
// value, and the walk stops there. Values left over at the end of the layout start it again on a
// new line. A layout with no fields repeats once if values remain. A value of the wrong kind fills
// its field with asterisks, but a real in an A field writes nothing.
TEST(LayoutWalk, StopsAndRestarts) {
  // The first line holds one I2 field; the second holds a field repeated twice. This lets the walk
  // stop inside a repeat.
  constexpr auto kTwoFields = compileLayout("'a',I2,'b'/'c',2I2,'d'");
  constexpr auto kNoField = compileLayout("'x'/'y'");
  // An A field takes the width of its string, trailing blanks included.
  constexpr auto kText = compileLayout("'<',A,'>'");
  constexpr auto kLeadingField = compileLayout("I3,'z'");
  struct Case {
    const char* name;
    std::vector<Line> got;
    std::vector<Line> want;
  };
  const Case cases[] = {
      {"literals after the last value are written up to the next field",
       walk(kTwoFields, {int32_t{1}}), {{"a 1b", LineEnd::BySlash}, {"c", LineEnd::ByCall}}},
      {"the rest of a repeated field stops the walk",
       walk(kTwoFields, {int32_t{1}, int32_t{2}}),
       {{"a 1b", LineEnd::BySlash}, {"c 2", LineEnd::ByCall}}},
      {"all fields used: the walk reaches the end of the layout",
       walk(kTwoFields, {int32_t{1}, int32_t{2}, int32_t{3}}),
       {{"a 1b", LineEnd::BySlash}, {"c 2 3d", LineEnd::ByCall}}},
      {"values left at the end start the layout again on a new line",
       walk(kTwoFields, {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}}),
       {{"a 1b", LineEnd::BySlash},
        {"c 2 3d", LineEnd::BySlash},
        {"a 4b", LineEnd::BySlash},
        {"c", LineEnd::ByCall}}},
      {"a layout without fields ends after one restart",
       walk(kNoField, {int32_t{1}}),
       {{"x", LineEnd::BySlash},
        {"y", LineEnd::BySlash},
        {"x", LineEnd::BySlash},
        {"y", LineEnd::ByCall}}},
      {"a layout without fields and no values", walk(kNoField, {}),
       {{"x", LineEnd::BySlash}, {"y", LineEnd::ByCall}}},
      {"no values: the first field stops the walk", walk(kLeadingField, {}),
       {{"", LineEnd::ByCall}}},
      {"text field as wide as its value", walk(kText, {std::string_view("ab c ")}),
       {{"<ab c >", LineEnd::ByCall}}},
      {"a value of the wrong kind gives asterisks", walk(kLeadingField, {1.5}),
       {{"***z", LineEnd::ByCall}}},
      {"an integer in an F field gives asterisks, a real in A nothing",
       walk(compileLayout("F4.1,A,'!'"), {int32_t{1}, 2.0}), {{"****!", LineEnd::ByCall}}},
  };
  // Each row was already walked while building cases; only the comparison happens here.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(LayoutWalk, LineLongerThanTheBufferIsHandedOutInPieces) {
  constexpr auto kWide = compileLayout("A,I5,'!'");
  std::string text(8190, 'x');
  // 8190 characters plus the 5-character I5 do not fit in one 8192-character piece. That piece is
  // handed out early ending BySlash, and the field starts the next piece.
  auto lines = walk(kWide, {std::string_view(text), int32_t{42}});
  // The I5 field does not fit after 8190 characters: it starts the next piece.
  std::vector<Line> want = {{text, LineEnd::BySlash}, {"   42!", LineEnd::ByCall}};
  EXPECT_EQ(lines, want);

  std::string longer(20000, 'y');
  // With no integer value, the walk stops at I5 after the text. 20000 characters split into 8192,
  // 8192 and 3616, and joined again they must give back the original string.
  lines = walk(kWide, {std::string_view(longer)});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text.size(), 8192u);
  EXPECT_EQ(lines[1].text.size(), 8192u);
  EXPECT_EQ(lines[0].how, LineEnd::BySlash);
  EXPECT_EQ(lines[2].how, LineEnd::ByCall);
  EXPECT_EQ(lines[0].text + lines[1].text + lines[2].text, longer);
}

}  // namespace
