// Record input and output: byte access to the scanner file, the listing file,
// fixed-width fields and layouts, console input and free-form lines, the
// console line writer, and the ends of a run.  Nothing here knows what the
// bytes or values mean.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "layout.h"

// ---------------------------------------------------------------- run ends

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

void startRun();
[[noreturn]] void endRun();
[[noreturn]] void stopRun(std::string_view message);
[[noreturn]] void failRun(const RunFailure& failure);
// Failure 22 from an errno value, for the common case.
[[noreturn]] void failSystem(int fileNumber, const char* syscall, int err,
                             const char* where);

// Exit statuses of the failure classes.
int exitStatusOf(int failureNumber);

// A test build can catch the end of a run instead of ending the process: the
// hook is called after the end sequence with the exit status, and must not
// return (it throws or jumps).  `failure` is null for endRun and stopRun.
using RunEndHook = void (*)(int status, const RunFailure* failure);
void setRunEndHook(RunEndHook hook);

// ---------------------------------------------------------------- console

// Which descriptors are the console; decides terminal or redirected once.
// Called by startRun with 0, 1, 2; tests may call it again.
void consoleInit(int in, int out, int err);
bool consoleIsTerminal();

enum class LineEnd { BySlash, ByCall };

// The single path of every console line: the first character is line control.
void writeConsoleLine(std::string_view line, LineEnd how);
void writePendingLineEnd();
// Text straight to the console, each line feed as CR LF, with no line control.
void writeConsoleRaw(std::string_view text);
// Hands buffered console output to the system (before reads and at the end).
void flushConsole();
// Text on the error stream, each line feed as CR LF.  Never fails the run.
void writeErrorText(std::string_view text);

// ---------------------------------------------------------------- free-form

struct FreeFormItem {
  enum Kind { Text, Int16, Int32 } kind;
  std::string_view text;
  int32_t value;
  FreeFormItem(std::string_view t) : kind(Text), text(t), value(0) {}
  FreeFormItem(const char* t) : kind(Text), text(t), value(0) {}
  static FreeFormItem i16(int16_t v) { return FreeFormItem(Int16, v); }
  static FreeFormItem i32(int32_t v) { return FreeFormItem(Int32, v); }

 private:
  FreeFormItem(Kind k, int32_t v) : kind(k), text(), value(v) {}
};

// Builds the free-form line (leading blank, separators) without writing it.
std::string buildFreeFormLine(std::initializer_list<FreeFormItem> items);
void writeFreeFormLine(std::initializer_list<FreeFormItem> items);

enum class ValueKind { Integer, Real, Logical };
struct ValueRef {
  ValueKind kind;
  void* target;  // int32_t* for Integer and Logical (1 or 0), double* for Real
};

// Console input.  Each read begins on a new input line; every failure ends
// the run (failures 21, 22, 171, 173, 176, 182, 184, 185, 1202).
void readFreeFormValues(std::initializer_list<ValueRef> vars);
void readWholeLine(char* text, std::size_t n);
// One line of at most `max` characters; the rest of a longer line is left for
// the next read.  End of input ends the run with failure 21.
std::size_t readPromptLine(char* buf, std::size_t max);

// ---------------------------------------------------------------- files

// The read window and the listing buffer are there for speed alone: no
// result depends on their sizes.  128 KiB each, as measured (a system call
// per 128 KiB costs a few percent of copying the bytes; per 4 or 8 KiB it
// cost more than the rest of the run), and what copying tools use.
inline constexpr std::size_t kScanWindowBytes = 128 * 1024;
inline constexpr std::size_t kListingBufferBytes = 128 * 1024;

struct ScanFile {
  int fd = -1;
  int32_t size = 0;
  int32_t windowStart = 1;
  int32_t windowLength = 0;
  unsigned char window[kScanWindowBytes];
};

// Opens the scanner file from the 72-character name field, asking for a
// name when the field is blank.  Every failure ends the run.  The end
// sequence closes it.
void openScanFile(ScanFile& f, const char* nameField, std::size_t fieldLength);
// Whether a typed name (trailing blanks dropped) is one openScanFile takes
// as it is rather than failing on its separators.
bool scanFileNameAccepted(std::string_view name);
void refillWindow(ScanFile& f, int32_t n);

// Positions are 1-based.  The file holds fewer than 2^31 bytes, so every
// readable position fits 32 bits; wider positions are simply outside it.
//
// Guarded read: false for a position outside the file, nothing changed.
inline bool tryReadByte(ScanFile& f, int64_t n, unsigned char& byte) {
  uint64_t off = static_cast<uint64_t>(n) - static_cast<uint64_t>(f.windowStart);
  if (off < static_cast<uint64_t>(f.windowLength)) {
    byte = f.window[off];
    return true;
  }
  if (n < 1 || n > f.size) return false;
  refillWindow(f, static_cast<int32_t>(n));
  byte = f.window[n - f.windowStart];
  return true;
}
// The bytes n .. n + count - 1 when the window holds all of them, else null:
// a shortcut past per-byte reads that gives the same bytes.
inline const unsigned char* windowSpan(const ScanFile& f, int64_t n, int count) {
  uint64_t off = static_cast<uint64_t>(n) - static_cast<uint64_t>(f.windowStart);
  if (off + static_cast<uint64_t>(count) <= static_cast<uint64_t>(f.windowLength) &&
      off < static_cast<uint64_t>(f.windowLength))
    return f.window + off;
  return nullptr;
}
// Unguarded read: a position outside the file ends the run (80 or 82).
unsigned char readByte(ScanFile& f, int64_t n);
void closeScanFile(ScanFile& f);

struct ListingFile {
  int fd = -1;
  bool readOnly = false;
  int refusal = 0;              // errno that refused writing, told at the first line
  bool regular = true;          // a regular file, which can be cut back
  bool written = false;
  bool emptied = false;         // the former content is gone: this run's bytes follow
  bool failed = false;          // a write was refused: the buffer is dropped
  int64_t flushed = 0;          // bytes that reached the file so far
  int64_t durable = 0;          // end of the last whole line that reached the file
  int64_t endMark = 0;          // end of the last complete line of this run
  std::size_t length = 0;       // bytes waiting in the buffer
  unsigned char buffer[kListingBufferBytes];
};

// Opens or creates "scanlist.out"; the end sequence closes it, cutting it
// back to the lines of this run.
void openListingFile(ListingFile& f);
void writeLine(ListingFile& f, std::string_view text);

// A line may also be built in place, in two steps: reserveLine gives room
// in the buffer for a line of n characters, n + 2 <= kListingBufferBytes
// (writing out the buffer first when the line does not fit after what it
// holds, so that only whole lines reach the file); the caller writes the n
// characters there, and commitLine adds the line end and counts the line.
// The first line of a run tests the right to write, as writeLine does.
char* reserveLineSlow(ListingFile& f, std::size_t n);
inline char* reserveLine(ListingFile& f, std::size_t n) {
  if (f.written && n + 2 <= sizeof f.buffer - f.length)
    return reinterpret_cast<char*>(f.buffer + f.length);
  return reserveLineSlow(f, n);
}
inline void commitLine(ListingFile& f, std::size_t n) {
  unsigned char* p = f.buffer + f.length;
  p[n] = '\r';
  p[n + 1] = '\n';
  f.length += n + 2;
  // The interrupt handler counts a line only once it is whole in the buffer.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  f.endMark += static_cast<int64_t>(n) + 2;
  f.written = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// ---------------------------------------------------------------- layouts

// Where writeLayout sends its lines: the console, or a listing file.
struct Destination {
  ListingFile* file = nullptr;  // null: the console
};
inline constexpr Destination kConsole{};

// Renders the values through the layout and hands each finished line to the
// destination.  Defined in layout.h's companion, write_layout.cpp.
void writeLayout(Destination dest, const Layout& layout,
                 std::initializer_list<FieldValue> values);

// The walk behind writeLayout, with nothing written: each finished line goes
// to `emit` with how it ended.  The line text is valid only during the call.
using LineSink = void (*)(void* ctx, std::string_view line, LineEnd how);
void walkLayout(const Layout& layout, std::initializer_list<FieldValue> values,
                LineSink emit, void* ctx);
