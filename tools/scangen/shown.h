// Names and values as a one-line message shows them: control bytes, a
// backslash and bytes that are not UTF-8 text written as \xHH, so that a
// name holding a line end or a terminal escape cannot break the line or
// act on the terminal.
#pragma once

#include <string>

namespace scangen {

std::string shown(const std::string& text);

}  // namespace scangen
