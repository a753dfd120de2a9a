// Walking a field layout against its values, and handing the lines out.
//
// A line is assembled in one 8192-character buffer on the stack; every item
// writes all of its characters, so nothing needs blank-filling first.  A line
// that outgrows the buffer is handed out in pieces, each ended like a `/`:
// a field is never split (it is at most 255 wide), a literal or text value is
// split where the buffer is full.  The program's lines are at most 65 wide.
//
// Values remaining at the end of the layout start it again on a new line; that
// line is complete and another follows, so it ends like a `/`.  A layout with
// no field would restart forever: a pass that starts again and reaches the end
// without using a value ends the walk there instead.
//
// A value of a kind its field cannot take (a real in an I field, an integer
// in an F field) fills the field with asterisks, and adds nothing in an A
// field; the program never passes one.
#include <cstring>

#include "field.h"
#include "layout_walk.h"

namespace {

constexpr std::size_t kLineCapacity = 8192;

// Appends a literal or text value, handing out full pieces of a line that
// outgrows the buffer; returns the new length.
std::size_t append(char* text, std::size_t length, std::string_view s, LineSink emit, void* ctx) {
  while (length + s.size() > kLineCapacity) {
    std::size_t n = kLineCapacity - length;
    std::memcpy(text + length, s.data(), n);
    emit(ctx, std::string_view(text, kLineCapacity), LineEnd::BySlash);
    length = 0;
    s.remove_prefix(n);
  }
  if (!s.empty()) std::memcpy(text + length, s.data(), s.size());
  return length + s.size();
}

// One I or F field of exactly item.width characters at out.
inline void render(char* out, const LayoutItem& item, const FieldValue& v) {
  const int w = item.width;
  if (item.kind == LayoutItem::Integer) {
    if (v.kind <= FieldValue::I32) {
      renderInteger(out, w, v.i);
      return;
    }
  } else if (v.kind == FieldValue::F64) {
    renderFixed(out, w, item.decimals, v.x);
    return;
  } else if (v.kind == FieldValue::F32) {
    // Widened from a float, so narrowing gives the same value back.
    renderFixed32(out, w, item.decimals, static_cast<float>(v.x));
    return;
  }
  std::memset(out, '*', static_cast<std::size_t>(w));
}

bool hasField(const Layout& layout) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    LayoutItem::Kind k = layout.items[i].kind;
    if (k != LayoutItem::Literal && k != LayoutItem::Slash) return true;
  }
  return false;
}

}  // namespace

void walkLayout(const Layout& layout, std::initializer_list<FieldValue> values,
                LineSink emit, void* ctx) {
  // One flat loop over the items, a repeated field visited once per value;
  // the line's length is a local so that it stays in a register.
  char text[kLineCapacity];
  std::size_t length = 0;
  const FieldValue* next = values.begin();
  const FieldValue* const last = values.end();
  const LayoutItem* item = layout.items;
  const LayoutItem* const end = layout.items + layout.count;
  unsigned done = 0;  // values already placed in the current repeated field
  bool restarted = false;
  for (;;) {
    if (item == end) {
      // Values remain: start again on a new line, unless no field could
      // ever take them.
      if (next == last || (restarted && !hasField(layout))) break;
      emit(ctx, std::string_view(text, length), LineEnd::BySlash);
      length = 0;
      item = layout.items;
      restarted = true;
      continue;
    }
    if (item->kind == LayoutItem::Integer || item->kind == LayoutItem::Fixed) {
      // The common case first: the listing line is eight of these.
      if (next == last) goto stop;
      if (length + item->width > kLineCapacity) {
        emit(ctx, std::string_view(text, length), LineEnd::BySlash);
        length = 0;
      }
      render(text + length, *item, *next++);
      length += item->width;
      if (++done < item->repeat) continue;
      done = 0;
      ++item;
      continue;
    }
    switch (item->kind) {
      case LayoutItem::Text: {
        if (next == last) goto stop;
        const FieldValue& v = *next++;
        length = append(text, length, v.kind == FieldValue::Text ? v.text : std::string_view(),
                        emit, ctx);
        if (++done < item->repeat) continue;
        break;
      }
      case LayoutItem::Literal:
        length = append(text, length, item->text, emit, ctx);
        break;
      default:  // Slash
        emit(ctx, std::string_view(text, length), LineEnd::BySlash);
        length = 0;
        break;
    }
    done = 0;
    ++item;
  }
stop:
  emit(ctx, std::string_view(text, length), LineEnd::ByCall);
}

