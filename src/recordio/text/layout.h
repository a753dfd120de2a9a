// Field layouts: a constant sequence of literal texts, integer fields Iw,
// fixed-point fields Fw.d, text fields A and line breaks /, written in the
// usual notation ("' file start epoch:',F9.5") and compiled at compile time
// into a small table, so nothing is parsed while a run writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct LayoutItem {
  enum Kind : uint8_t { Literal, Integer, Fixed, Text, Slash } kind = Literal;
  uint8_t width = 0;      // Iw, Fw.d
  uint8_t decimals = 0;   // Fw.d
  uint16_t repeat = 1;    // fields only
  std::string_view text;  // Literal
};

// How a line of a layout ended: at a `/` (or where the layout starts again),
// with more to follow, or at the end of the values.
enum class LineEnd { BySlash, ByCall };

struct Layout {
  const LayoutItem* items;
  std::size_t count;
};

struct CompiledLayout {
  static constexpr std::size_t kCapacity = 32;
  LayoutItem items[kCapacity]{};
  std::size_t count = 0;
  constexpr operator Layout() const { return Layout{items, count}; }
};

namespace layout_detail {
// Not a constant expression: reaching it makes a malformed layout fail to compile.
inline void fail(const char* why) { (void)why; }
consteval unsigned number(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') fail("number expected");
  unsigned v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + unsigned(s[i++] - '0');
  return v;
}
}  // namespace layout_detail

// Compiles the notation; a malformed layout does not compile.
consteval CompiledLayout compileLayout(std::string_view s) {
  using namespace layout_detail;
  CompiledLayout out{};
  std::size_t i = 0;
  auto push = [&](LayoutItem item) {
    if (out.count == CompiledLayout::kCapacity) fail("layout too long");
    out.items[out.count++] = item;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ',' || c == ' ') { ++i; continue; }
    if (c == '/') { push(LayoutItem{LayoutItem::Slash, 0, 0, 1, {}}); ++i; continue; }
    if (c == '\'') {
      std::size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) fail("unterminated literal");
      LayoutItem item{LayoutItem::Literal, 0, 0, 1, {}};
      item.text = s.substr(i + 1, end - i - 1);
      push(item);
      i = end + 1;
      continue;
    }
    unsigned repeat = 1;
    if (c >= '0' && c <= '9') {
      repeat = number(s, i);
      if (repeat < 1) fail("repeat count below 1");
      if (i >= s.size()) fail("field expected");
      c = s[i];
    }
    LayoutItem item{};
    item.repeat = static_cast<uint16_t>(repeat);
    ++i;
    if (c == 'I') {
      item.kind = LayoutItem::Integer;
      unsigned w = number(s, i);
      if (w < 1 || w > 255) fail("width out of range");
      item.width = static_cast<uint8_t>(w);
    } else if (c == 'F') {
      item.kind = LayoutItem::Fixed;
      unsigned w = number(s, i);
      if (i >= s.size() || s[i] != '.') fail("decimal count expected");
      ++i;
      unsigned d = number(s, i);
      if (w < 1 || w > 255 || d > 255) fail("width out of range");
      item.width = static_cast<uint8_t>(w);
      item.decimals = static_cast<uint8_t>(d);
    } else if (c == 'A') {
      item.kind = LayoutItem::Text;
    } else {
      fail("unknown item");
    }
    push(item);
  }
  return out;
}

// One value for one field.  8- and 16-bit integers are shown with their sign;
// a 32-bit real keeps its own digit limit after widening.
struct FieldValue {
  enum Kind : uint8_t { I8, I16, I32, F32, F64, Text } kind;
  int32_t i = 0;
  double x = 0;
  std::string_view text;
  constexpr FieldValue(int8_t v) : kind(I8), i(v) {}
  constexpr FieldValue(int16_t v) : kind(I16), i(v) {}
  constexpr FieldValue(int32_t v) : kind(I32), i(v) {}
  constexpr FieldValue(float v) : kind(F32), x(static_cast<double>(v)) {}
  constexpr FieldValue(double v) : kind(F64), x(v) {}
  constexpr FieldValue(std::string_view t) : kind(Text), text(t) {}
};
