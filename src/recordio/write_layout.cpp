// Walking a field layout against its values, and handing the lines out.
//
// A line is assembled in one 8192-character buffer on the stack; every item
// writes all of its characters, so nothing needs blank-filling first.  A line
// that outgrows the buffer is handed out in pieces, each ended like a `/`:
// a field is never split (it is at most 255 wide), a literal or text value is
// split where the buffer is full.  The system's lines are at most 65 wide.
//
// Values remaining at the end of the layout start it again on a new line; that
// line is complete and another follows, so it ends like a `/`.  A layout with
// no field would restart forever: a pass that starts again and reaches the end
// without using a value ends the walk there instead.
//
// A value of a kind its field cannot take (a real in an I field, an integer
// in an F field) fills the field with asterisks; the system never passes one.
#include <algorithm>
#include <cstring>

#include "field.h"
#include "recordio.h"

namespace {

constexpr std::size_t kLineCapacity = 8192;

struct LineBuffer {
  char text[kLineCapacity];
  std::size_t length = 0;
  LineSink emit;
  void* ctx;

  void end(LineEnd how) {
    emit(ctx, std::string_view(text, length), how);
    length = 0;
  }
  // Room for n more characters, handing out the line so far when needed.
  char* reserve(std::size_t n) {
    if (length + n > kLineCapacity) end(LineEnd::BySlash);
    char* p = text + length;
    length += n;
    return p;
  }
  void append(std::string_view s) {
    while (!s.empty()) {
      if (length == kLineCapacity) end(LineEnd::BySlash);
      std::size_t n = std::min(s.size(), kLineCapacity - length);
      std::memcpy(text + length, s.data(), n);
      length += n;
      s.remove_prefix(n);
    }
  }
};

void renderField(LineBuffer& line, const LayoutItem& item, const FieldValue& v) {
  const bool integer = v.kind == FieldValue::I8 || v.kind == FieldValue::I16 ||
                       v.kind == FieldValue::I32;
  switch (item.kind) {
    case LayoutItem::Integer: {
      char* out = line.reserve(item.width);
      if (integer) {
        renderInteger(out, item.width, v.i);
      } else {
        std::memset(out, '*', item.width);
      }
      break;
    }
    case LayoutItem::Fixed: {
      char* out = line.reserve(item.width);
      if (v.kind == FieldValue::F64) {
        renderFixed(out, item.width, item.decimals, v.x);
      } else if (v.kind == FieldValue::F32) {
        // Widened from a float, so narrowing gives the same value back.
        renderFixed32(out, item.width, item.decimals, static_cast<float>(v.x));
      } else {
        std::memset(out, '*', item.width);
      }
      break;
    }
    default:  // Text
      if (v.kind == FieldValue::Text) line.append(v.text);
      break;
  }
}

}  // namespace

void walkLayout(const Layout& layout, std::initializer_list<FieldValue> values,
                LineSink emit, void* ctx) {
  LineBuffer line;
  line.emit = emit;
  line.ctx = ctx;
  const FieldValue* next = values.begin();
  const FieldValue* const last = values.end();
  for (bool restarted = false;; restarted = true) {
    bool used = false;
    for (std::size_t i = 0; i < layout.count; ++i) {
      const LayoutItem& item = layout.items[i];
      switch (item.kind) {
        case LayoutItem::Literal:
          line.append(item.text);
          break;
        case LayoutItem::Slash:
          line.end(LineEnd::BySlash);
          break;
        default:
          for (unsigned r = 0; r < item.repeat; ++r) {
            if (next == last) {
              line.end(LineEnd::ByCall);
              return;
            }
            renderField(line, item, *next++);
            used = true;
          }
          break;
      }
    }
    if (next == last || (restarted && !used)) break;
    line.end(LineEnd::BySlash);
  }
  line.end(LineEnd::ByCall);
}

namespace {

void toConsole(void*, std::string_view text, LineEnd how) { writeConsoleLine(text, how); }

void toListing(void* ctx, std::string_view text, LineEnd) {
  writeLine(*static_cast<ListingFile*>(ctx), text);
}

}  // namespace

void writeLayout(Destination dest, const Layout& layout,
                 std::initializer_list<FieldValue> values) {
  if (dest.file != nullptr) {
    walkLayout(layout, values, toListing, dest.file);
  } else {
    walkLayout(layout, values, toConsole, nullptr);
  }
}
