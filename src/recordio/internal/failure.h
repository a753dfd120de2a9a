// Failures inside the record I/O layer: what an operation hands to the end
// sequence when it cannot go on.  Not for the layers above, which only stop
// or end a run (run_end.h).
#pragma once

#include <string>

// The numbers by which prompts and failure reports name a file.
enum class FileNumber : int {
  ConsoleIn = 5,
  ConsoleOut = 6,
  ScanFile = 10,
  Listing = 20,
};

// The numbers of the failure table below.  None is no failure.
enum class FailureNumber : int {
  None = 0,
  EndOfInput = 21,
  SystemRefused = 22,
  NotRegularFile = 71,
  IsDirectory = 72,
  PastEndOfFile = 80,
  PositionOutOfRange = 82,
  BadFileName = 102,
  FileMissing = 105,
  // Console values.
  IntegerOutOfRange = 171,
  NotInNumber = 173,
  RealOutOfRange = 176,
  QuotedValue = 182,
  OpeningParenthesis = 184,
  BadRepeatCount = 185,
  NotLogical = 1202,
};

// A failure's class, which is its exit status.
enum class FailureClass : int { Warning = 4, Error = 8, Serious = 12, Fatal = 16 };

// The failure table: number, class, and what the message line says.  In the
// text, {} stands for the failure's detail.
struct FailureRow {
  FailureNumber number;
  FailureClass cls;
  const char* text;
};

inline constexpr FailureRow kFailures[] = {
    {FailureNumber::EndOfInput, FailureClass::Serious, "End of file met while reading"},
    {FailureNumber::SystemRefused, FailureClass::Serious, "{}"},
    {FailureNumber::NotRegularFile, FailureClass::Error,
     "Input and output cannot be done on a device, pipe or other non-regular file"},
    {FailureNumber::IsDirectory, FailureClass::Error, "Input and output cannot be done on a directory"},
    {FailureNumber::PastEndOfFile, FailureClass::Error, "Read past the end of the file at byte position {}"},
    {FailureNumber::PositionOutOfRange, FailureClass::Error,
     "Byte position {} is less than one or greater than the largest allowed"},
    {FailureNumber::BadFileName, FailureClass::Error, "The file name is invalid"},
    {FailureNumber::FileMissing, FailureClass::Error,
     "The file does not exist, but opening it requires an existing file"},
    {FailureNumber::IntegerOutOfRange, FailureClass::Error, "Integer value out of range: {}"},
    {FailureNumber::NotInNumber, FailureClass::Warning, "Character '{}' does not belong in a number"},
    {FailureNumber::RealOutOfRange, FailureClass::Error, "Real value out of range: {}"},
    {FailureNumber::QuotedValue, FailureClass::Warning,
     "A quoted value was given for a variable that is not text"},
    {FailureNumber::OpeningParenthesis, FailureClass::Error, "A value begins with an opening parenthesis"},
    {FailureNumber::BadRepeatCount, FailureClass::Error, "Bad repeat count"},
    {FailureNumber::NotLogical, FailureClass::Warning, "The logical value is neither true nor false"},
};

// The row of a number; null for a number outside the table.
constexpr const FailureRow* failureRow(FailureNumber number) {
  for (const FailureRow& row : kFailures)
    if (row.number == number) return &row;
  return nullptr;
}

// The operations that the "Location:" line of a failure report names.
// Reports are read by people and scripts: the names stay when a function is
// renamed.
namespace location {
inline constexpr const char* kOpenScanFile = "openScanFile";
inline constexpr const char* kReadByte = "readByte";
inline constexpr const char* kOpenListingFile = "openListingFile";
inline constexpr const char* kWriteLine = "writeLine";
inline constexpr const char* kCloseListingFile = "closeListingFile";
inline constexpr const char* kReadWholeLine = "readWholeLine";
inline constexpr const char* kReadPromptLine = "readPromptLine";
inline constexpr const char* kReadFreeFormValues = "readFreeFormValues";
inline constexpr const char* kWriteConsoleLine = "writeConsoleLine";
inline constexpr const char* kOnInterrupt = "onInterrupt";
// A failure that names no operation.
inline constexpr const char* kRun = "scanlist";
}  // namespace location

struct RunFailure {
  FailureNumber number = FailureNumber::None;
  FileNumber fileNumber = FileNumber::ConsoleIn;
  std::string detail;           // value text, character, or byte position
  const char* where = "";       // the operation in which it happened (location::)
  const char* syscall = nullptr;  // SystemRefused: the refused system call
  int err = 0;                    // SystemRefused: the error value
};

// A failure of anything but the system.
RunFailure runFailure(FailureNumber number, FileNumber fileNumber, const char* where,
                      std::string detail = {});
// The system refused `syscall` with `err`; the detail tells it in words.
RunFailure systemFailure(FileNumber fileNumber, const char* syscall, int err, const char* where);

// The exit status of a failure's class.
int exitStatusOf(FailureNumber number);

[[noreturn]] void failRun(const RunFailure& failure);
// failRun(systemFailure(...)), for the common case.
[[noreturn]] void failSystem(FileNumber fileNumber, const char* syscall, int err,
                             const char* where);

// "<error text> (system call <syscall>, errno <n>)".
std::string describeSystemError(const char* syscall, int err);
