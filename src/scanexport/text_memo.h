// The texts of values made from a raw count.  Within a run the units are
// fixed, so equal counts give equal values and equal texts: a text is made
// once per count and then copied.  A direct-mapped table, so memory is
// fixed whatever the recording holds; a text too long for a slot is simply
// made each time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace scanexport {

struct TextMemo {
  struct Slot {
    uint32_t tag;  // the count + 1; 0 for an empty slot
    uint8_t length;
    char text[27];
  };
  Slot* slots = nullptr;  // a TextMemoTable's, which columns of one kind share
  uint32_t mask = 0;
};

// The slots behind memos, freed with it.
struct TextMemoTable {
  struct Free {
    void operator()(TextMemo::Slot* s) const { std::free(s); }
  };
  std::unique_ptr<TextMemo::Slot[], Free> slots;
  uint32_t mask = 0;

  TextMemo memo() const { return {slots.get(), mask}; }
};

// A table of 2^bits slots; its pages are touched only as counts come.
inline TextMemoTable makeTextMemoTable(int bits) {
  TextMemoTable t;
  std::size_t n = std::size_t{1} << bits;
  t.slots.reset(static_cast<TextMemo::Slot*>(std::calloc(n, sizeof(TextMemo::Slot))));
  if (!t.slots) throw std::bad_alloc();
  t.mask = static_cast<uint32_t>(n - 1);
  return t;
}

// The text of the value of count `key`, at p (with room for a whole slot
// beyond the text); `render(p)` writes it and returns its end.
template <typename Render>
inline char* memoText(const TextMemo& m, uint32_t key, char* p, Render render) {
  TextMemo::Slot& s = m.slots[key & m.mask];
  if (s.tag == key + 1) {
    std::memcpy(p, s.text, sizeof s.text);
    return p + s.length;
  }
  char* end = render(p);
  std::size_t n = static_cast<std::size_t>(end - p);
  if (n <= sizeof s.text) {
    s.tag = key + 1;
    s.length = static_cast<uint8_t>(n);
    std::memcpy(s.text, p, n);
  }
  return end;
}

}  // namespace scanexport
