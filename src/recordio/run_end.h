// How a run starts and ends.  Every end goes through one end sequence, which
// closes the files and the console; none of these returns to the caller.
#pragma once

#include <string_view>

void startRun();
[[noreturn]] void endRun();
// Ends a run that converted nothing, with `message` on the error stream.
[[noreturn]] void stopRun(std::string_view message);
