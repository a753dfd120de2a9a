// What tests and fuzzers reach beyond the program's own interface: catching
// the end of a run, the exit status of a failure, and the console streams.
// The program itself never uses these.
#pragma once

#include "failure.h"

// A test build can catch the end of a run instead of ending the process: the
// hook is called after the end sequence with the exit status, and must not
// return (it throws or jumps).  `failure` is null for endRun and stopRun.
using RunEndHook = void (*)(int status, const RunFailure* failure);
void setRunEndHook(RunEndHook hook);

// Exit statuses of the failure classes.
int exitStatusOf(int failureNumber);

// Which descriptors are the console; decides terminal or redirected once.
// startRun calls it with 0, 1, 2; a test may call it again with its own.
void consoleInit(int in, int out, int err);
