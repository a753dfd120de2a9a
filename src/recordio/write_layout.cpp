// Layout lines on the console.
#include "write_layout.h"

#include "layout_walk.h"

namespace {

// The context pointer goes unused: each finished line is passed straight to the console.
void toConsole(void*, std::string_view text, LineEnd how) { writeConsoleLine(text, how); }

}  // namespace

void writeLayout(const Layout& layout, std::initializer_list<FieldValue> values) {
  walkLayout(layout, values, toConsole, nullptr);
}
