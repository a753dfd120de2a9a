// Console output: every line goes through one writer, whose first character
// is line control.
#pragma once

#include <string_view>

#include "layout.h"

void writeConsoleLine(std::string_view line, LineEnd how);
