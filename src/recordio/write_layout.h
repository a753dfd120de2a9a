// Lines made from a layout and its values, sent to the console or a listing.
#pragma once

#include <initializer_list>
#include <string_view>

#include "console.h"
#include "layout.h"

struct ListingFile;

// Where writeLayout sends its lines: the console, or a listing file.
struct Destination {
  ListingFile* file = nullptr;  // null: the console
};
inline constexpr Destination kConsole{};

// Renders the values through the layout and hands each finished line to the
// destination.
void writeLayout(Destination dest, const Layout& layout,
                 std::initializer_list<FieldValue> values);

// The walk behind writeLayout, with nothing written: each finished line goes
// to `emit` with how it ended.  The line text is valid only during the call.
using LineSink = void (*)(void* ctx, std::string_view line, LineEnd how);
void walkLayout(const Layout& layout, std::initializer_list<FieldValue> values,
                LineSink emit, void* ctx);
