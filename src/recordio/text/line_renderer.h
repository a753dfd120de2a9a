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
//    first time a key comes and copies it afterwards; the value may be a
//    function that gives it, called only then.  The caller promises
//    that within one memo's life a key always comes with the same value (a
//    raw count when the value is the count times a fixed unit, say);
//  - running(value, field): from a RunningFixed, for a real that grows
//    steadily, such as a time.
//
// Nothing here allocates: a memo's table is part of it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A field's value, or a function that gives it, called only when the text
// has to be rendered: a value that takes work to make costs nothing while
// its text is kept.
template <class V>
inline auto fieldValue(const V& v) {
  if constexpr (std::is_invocable_v<const V&>)
    return v();
  else
    return v;
}

// Texts of one kind of field (Iw or Fw.d) by key: a direct-mapped table of
// Slots texts (rounded up to a power of two, at least 2), each tagged with
// its key, so that two keys sharing a slot only cost a new rendering.  The
// table is part of the memo, and its size part of the type: finding a slot
// is a mask and a shift by constants, and a memo in static storage has its
// slots at fixed places.  A large memo belongs in static storage or on the
// heap; there its zeroed pages are mapped as they are first used, so a
// table costs memory for the keys that come, not for its size.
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

  constexpr FieldMemo() = default;
  FieldMemo(const FieldMemo&) = delete;
  FieldMemo& operator=(const FieldMemo&) = delete;

  // Writes the text of `value` (a value or a function giving it) at out:
  // rendered the first time `key` comes to its slot, copied after that.
  template <class V>
  void put(char* out, const V& value, uint32_t key) {
    Slot& s = table_[key & kMask];
    // The key's bits above the slot number, plus one: a zeroed slot holds
    // no key, and one compare tells whether the slot holds this one.
    uint32_t tag = (key >> kBits) + 1;
    if (s.tag != tag) [[unlikely]] {
      renderField<K, W, D>(s.text, fieldValue(value));
      s.tag = tag;
    }
    std::memcpy(out, s.text, W);
  }
  // Forgets every text: the keys may now come with other values.
  void clear() {
    for (Slot& s : table_) s.tag = 0;
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    char text[W] = {};
  };
  Slot table_[kMask + 1] = {};
};

// The field a running text is for, with 10^d as the renderer's test forms
// it: exact up to 10^22, and no value with more decimals is ever held.
struct RunningFormat {
  int w = 0, d = 0;
  double scale = 1;
};
constexpr RunningFormat runningFormat(int w, int d) {
  RunningFormat f{w, d, 1};
  for (int i = 0; i < d && i < 22; ++i) f.scale *= 10;
  return f;
}

// The Fw.d text of a real that mostly grows by less than its last decimal
// from one call to the next.  The text held is reused while the value shows
// the same digits, advanced by decimal addition when it shows a few more, and
// rendered anew otherwise; which digits a value shows is settled by the
// renderer's own test (fixedUnits), so the text is renderFixed's.
class RunningFixedText {
 public:
  // The text of x in the field f (always the same one), valid until the
  // next call.
  const char* text(double x, const RunningFormat& f) {
    double y = x * f.scale;
    if (y > low_ && y < high_) return held_;
    return advance(x, f);
  }

 private:
  const char* advance(double x, const RunningFormat& f);
  // All zero at first, nothing held: a writer in static storage stays in
  // zero pages.
  double low_ = 0, high_ = 0;  // x * 10^d strictly in between: held_ is the text
  bool holding_ = false;       // held_ shows units_ as its digits
  uint64_t units_ = 0;
  char held_[LineColumns::kMaxWidth] = {};
  char single_[LineColumns::kMaxWidth] = {};  // a value rendered on its own
};

template <int W, int D>
class RunningFixed {
  static constexpr RunningFormat kFormat = runningFormat(W, D);

 public:
  constexpr RunningFixed() = default;
  void put(char* out, double x) { std::memcpy(out, text_.text(x, kFormat), W); }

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
