// Lines made from a layout and its values, on the console.
#pragma once

#include <initializer_list>

#include "console.h"
#include "layout.h"

// Renders the values through the layout and writes each finished line on
// the console.
void writeLayout(const Layout& layout, std::initializer_list<FieldValue> values);
