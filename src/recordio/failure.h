// Failures inside the record I/O layer: what an operation hands to the end
// sequence when it cannot go on.  Not for the layers above, which only stop
// or end a run (run_end.h).
#pragma once

#include <string>

// File numbers by which prompts and failure reports name a file.
inline constexpr int kConsoleIn = 5;
inline constexpr int kConsoleOut = 6;
inline constexpr int kScanFileNumber = 10;
inline constexpr int kListingFileNumber = 20;

// What an operation hands to failRun.  `number` selects the row of the
// failure table (run_end.cpp) that gives class, exit status and message.
struct RunFailure {
  int number = 0;
  int fileNumber = 0;
  std::string detail;           // value text, character, or byte position
  const char* where = "";       // the operation in which it happened
  const char* syscall = nullptr;  // failure 22: the refused system call
  int err = 0;                    // failure 22: errno
};

[[noreturn]] void failRun(const RunFailure& failure);
// Failure 22 from an errno value, for the common case.
[[noreturn]] void failSystem(int fileNumber, const char* syscall, int err,
                             const char* where);

// "<error text> (system call <syscall>, errno <n>)".
std::string describeSystemError(const char* syscall, int err);
