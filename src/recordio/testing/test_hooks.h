// What tests and fuzzers reach beyond the program's own interface: catching
// the end of a run, the exit status of a failure, and the console streams.
// The program itself never calls these; run_end.cpp defines the hook.
#pragma once

#include "console_internal.h"
#include "failure.h"

// A test build can catch the end of a run instead of ending the process: the
// hook is called after the end sequence with the exit status, and must not
// return (it throws or jumps).  `failure` is null for endRun and stopRun.
using RunEndHook = void (*)(int status, const RunFailure* failure);
void setRunEndHook(RunEndHook hook);

// Also from the internals: exitStatusOf (failure.h), and consoleInit
// (console_internal.h), which a test calls with descriptors of its own.
