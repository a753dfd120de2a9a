// The walk of a field layout against its values: the finished lines, with
// nothing written.  Writing them is the caller's business.
#pragma once

#include <initializer_list>
#include <string_view>

#include "layout.h"

// Each finished line goes to `emit` with how it ended.  The line text is
// valid only during the call.
using LineSink = void (*)(void* ctx, std::string_view line, LineEnd how);
void walkLayout(const Layout& layout, std::initializer_list<FieldValue> values,
                LineSink emit, void* ctx);
