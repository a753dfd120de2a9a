// One-line layouts rendered field by field at fixed columns.
//
// LineRenderer<L> is made from a compiled layout L of literal texts and I and
// F fields on one line: where each field stands is worked out at compile
// time, so a line is one call per field at a constant column with a
// constant width, and the text is the same as writeLayout gives.  A field
// takes its text in one of three ways, chosen by what the caller passes:
//
//  - a value: rendered;
//  - memoised(value, memo, key): from a FieldMemo, which renders the text the
//    first time a key comes and copies it afterwards.  The caller promises
//    that within one memo's life a key always comes with the same value (a
//    raw count when the value is the count times a fixed unit, say);
//  - running(value, field): from a RunningFixed, for a real that grows
//    steadily, such as a time.
//
// Nothing here allocates while a line is rendered: a memo's table is taken
// once, when it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "field.h"
#include "layout.h"

// ---------------------------------------------------------------- columns

struct FieldColumn {
  LayoutItem::Kind kind = LayoutItem::Integer;
  int at = 0;  // first character, from 0
  int width = 0;
  int decimals = 0;
};

struct LineColumns {
  static constexpr std::size_t kMaxFields = 32;
  static constexpr int kMaxWidth = 256;
  FieldColumn field[kMaxFields]{};
  std::size_t count = 0;
  int width = 0;
  char literals[kMaxWidth]{};  // the literal texts at their columns
  bool hasLiterals = false;
};

// The columns of a layout that is one line of literals and I and F fields.
// Taken as a constant (LineRenderer's kColumns), any other layout does not
// compile: its evaluation reaches a failure, which is no constant.
constexpr LineColumns lineColumns(const CompiledLayout& layout) {
  LineColumns c{};
  for (std::size_t i = 0; i < layout.count; ++i) {
    const LayoutItem& item = layout.items[i];
    if (item.kind == LayoutItem::Literal) {
      if (c.width + static_cast<int>(item.text.size()) > LineColumns::kMaxWidth)
        layout_detail::fail("line too wide");
      for (char ch : item.text) c.literals[c.width++] = ch;
      c.hasLiterals = true;
      continue;
    }
    if (item.kind != LayoutItem::Integer && item.kind != LayoutItem::Fixed)
      layout_detail::fail("only literals and I and F fields on one line");
    for (unsigned r = 0; r < item.repeat; ++r) {
      if (c.count == LineColumns::kMaxFields || c.width + item.width > LineColumns::kMaxWidth)
        layout_detail::fail("line too wide");
      c.field[c.count++] = FieldColumn{item.kind, c.width, item.width, item.decimals};
      c.width += item.width;
    }
  }
  return c;
}

// ---------------------------------------------------------------- fields

// One field's text from a value of the kind it takes: integers of up to 32
// bits in I fields, 64- and 32-bit reals in F fields.
template <LayoutItem::Kind K, int W, int D, class V>
inline void renderField(char* out, V v) {
  if constexpr (K == LayoutItem::Integer) {
    static_assert(std::is_integral_v<V> && sizeof(V) <= 4, "an I field takes an integer");
    renderInteger(out, W, static_cast<int32_t>(v));
  } else if constexpr (std::is_same_v<V, float>) {
    renderFixed32(out, W, D, v);
  } else {
    static_assert(std::is_same_v<V, double>, "an F field takes a real");
    renderFixed(out, W, D, v);
  }
}

// Texts of one kind of field (Iw or Fw.d) by key: a direct-mapped table of
// Slots texts (rounded up to a power of two, at least 2), each tagged with
// its key, so that two keys sharing a slot only cost a new rendering.  The
// table's size is part of the type, so finding a slot is a mask and a shift
// by constants.  Without memory for the table every text is rendered.
template <LayoutItem::Kind K, int W, int D, uint32_t Slots>
class FieldMemo {
  static constexpr int kBits = [] {
    int b = 1;
    while (b < 24 && (uint32_t{1} << b) < Slots) ++b;
    return b;
  }();
  static constexpr uint32_t kMask = (uint32_t{1} << kBits) - 1;

 public:
  static constexpr LayoutItem::Kind kKind = K;
  static constexpr int kWidth = W, kDecimals = D;

  // Zeroed pages are mapped as they are first used: a table costs memory
  // for the keys that come, not for its size.
  FieldMemo() : table_(static_cast<Slot*>(std::calloc(kMask + 1, sizeof(Slot)))) {}
  ~FieldMemo() { std::free(table_); }
  FieldMemo(const FieldMemo&) = delete;
  FieldMemo& operator=(const FieldMemo&) = delete;

  // Writes the text of `value` at out: rendered the first time `key` comes
  // to its slot, copied after that.
  template <class V>
  void put(char* out, V value, uint32_t key) {
    if (table_ == nullptr) {
      renderField<K, W, D>(out, value);
      return;
    }
    Slot& s = table_[key & kMask];
    // The key's bits above the slot number, plus one: a zeroed slot holds
    // no key, and one compare tells whether the slot holds this one.
    uint32_t tag = (key >> kBits) + 1;
    if (s.tag != tag) {
      renderField<K, W, D>(s.text, value);
      s.tag = tag;
    }
    std::memcpy(out, s.text, W);
  }

 private:
  struct Slot {
    uint32_t tag;
    char text[W];
  };
  Slot* table_;
};

// The Fw.d text of a real that mostly grows by less than its last decimal
// from one call to the next.  The text held is reused while the value shows
// the same digits, advanced by decimal addition when it shows a few more, and
// rendered anew otherwise; which digits a value shows is settled by the
// renderer's own test (fixedUnits), so the text is renderFixed's.
class RunningFixedText {
 public:
  RunningFixedText(int w, int d);
  // The text of x, valid until the next call.
  const char* text(double x) {
    double y = x * scale_;
    if (y > low_ && y < high_) return held_;
    return advance(x);
  }

 private:
  const char* advance(double x);
  int w_, d_;
  double scale_ = 1;           // 10^d
  double low_ = 1, high_ = 0;  // x * 10^d strictly in between: held_ is the text
  int64_t units_ = -1;         // the digits held_ shows, as an integer; -1: none
  char held_[LineColumns::kMaxWidth];
  char single_[LineColumns::kMaxWidth];  // a value rendered on its own
};

template <int W, int D>
class RunningFixed {
 public:
  RunningFixed() : text_(W, D) {}
  void put(char* out, double x) { std::memcpy(out, text_.text(x), W); }

 private:
  RunningFixedText text_;
};

// ---------------------------------------------------------------- lines

template <class V, class Memo>
struct Memoised {
  V value;
  Memo& memo;
  uint32_t key;
};
template <class V, class Memo>
Memoised<V, Memo> memoised(V value, Memo& memo, uint32_t key) {
  return Memoised<V, Memo>{value, memo, key};
}

template <class Field>
struct Running {
  double value;
  Field& field;
};
template <class Field>
Running<Field> running(double value, Field& field) {
  return Running<Field>{value, field};
}

template <const CompiledLayout& L>
class LineRenderer {
  static constexpr LineColumns kColumns = lineColumns(L);

 public:
  static constexpr int kWidth = kColumns.width;
  static constexpr std::size_t kFields = kColumns.count;
  template <std::size_t k>
  static constexpr FieldColumn kField = kColumns.field[k];
  // A memo of `slots` texts and the running text that field k takes.
  template <std::size_t k, uint32_t slots>
  using Memo = FieldMemo<kField<k>.kind, kField<k>.width, kField<k>.decimals, slots>;
  template <std::size_t k>
  using RunningField = RunningFixed<kField<k>.width, kField<k>.decimals>;

  // Writes the kWidth characters of the line at `line`, one argument per
  // field in order.
  template <class... Args>
  static void render(char* line, const Args&... args) {
    static_assert(sizeof...(Args) == kFields, "one argument per field");
    if constexpr (kColumns.hasLiterals) std::memcpy(line, kColumns.literals, kWidth);
    [&]<std::size_t... k>(std::index_sequence<k...>) {
      (put<k>(line, args), ...);
    }(std::index_sequence_for<Args...>{});
  }

 private:
  template <std::size_t k, class V>
  static void put(char* line, V value) {
    renderField<kField<k>.kind, kField<k>.width, kField<k>.decimals>(line + kField<k>.at, value);
  }
  template <std::size_t k, class V, class M>
  static void put(char* line, const Memoised<V, M>& m) {
    static_assert(M::kKind == kField<k>.kind && M::kWidth == kField<k>.width &&
                      M::kDecimals == kField<k>.decimals,
                  "a memo of this field's kind");
    m.memo.put(line + kField<k>.at, m.value, m.key);
  }
  template <std::size_t k, class F>
  static void put(char* line, const Running<F>& r) {
    static_assert(std::is_same_v<F, RunningField<k>>, "a running text of this field's kind");
    r.field.put(line + kField<k>.at, r.value);
  }
};
