// Which typed scanner-file names the run takes as they are: a rule of the
// text alone, so that a tool can tell a user before a run does.
#pragma once

#include <string_view>

// Whether a typed name (trailing blanks dropped) is one openScanFile takes
// as it is rather than failing on its separators.
bool scanFileNameAccepted(std::string_view name);
