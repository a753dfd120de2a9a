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

// The numbers of the failure table (run_end.cpp), which gives each its
// class, exit status and message.
enum FailureCode : int {
  kEndOfInput = 21,
  kSystemRefused = 22,
  kNotRegularFile = 71,
  kIsDirectory = 72,
  kPastEndOfFile = 80,
  kPositionOutOfRange = 82,
  kBadFileName = 102,
  kFileMissing = 105,
  // Console values.
  kIntegerOutOfRange = 171,
  kNotInNumber = 173,
  kRealOutOfRange = 176,
  kQuotedValue = 182,
  kOpeningParenthesis = 184,
  kBadRepeatCount = 185,
  kNotLogical = 1202,
};

struct RunFailure {
  int number = 0;               // a FailureCode
  int fileNumber = 0;
  std::string detail;           // value text, character, or byte position
  const char* where = "";       // the operation in which it happened
  const char* syscall = nullptr;  // kSystemRefused: the refused system call
  int err = 0;                    // kSystemRefused: the error value
};

// A failure of anything but the system.
RunFailure runFailure(int number, int fileNumber, const char* where,
                      std::string detail = {});
// The system refused `syscall` with `err`; the detail tells it in words.
RunFailure systemFailure(int fileNumber, const char* syscall, int err,
                         const char* where);

// The exit status of a failure's class.
int exitStatusOf(int failureNumber);

[[noreturn]] void failRun(const RunFailure& failure);
// failRun(systemFailure(...)), for the common case.
[[noreturn]] void failSystem(int fileNumber, const char* syscall, int err,
                             const char* where);

// "<error text> (system call <syscall>, errno <n>)".
std::string describeSystemError(const char* syscall, int err);
