// The one place where the program meets the operating system: platform.cpp
// for POSIX, platform_win.cpp for Windows, chosen by the build.  Calls return
// a negative error value on failure, never throw, and never end the process.
// An error value is an errno value, or on Windows also one of the system's
// own error codes; the program's own checks use errno values (ENOENT,
// EACCES, ...) on every system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

enum class PathType { Missing, Regular, Directory, Other };

struct PathInfo {
  PathType type = PathType::Missing;
  int64_t size = 0;
  bool readOnly = false;  // no write bit for anyone, whoever runs the program
  int err = 0;            // errno when the path could not be examined
};

PathInfo examine(const char* path);
// The same for an open file, so that what is checked is what was opened.
PathInfo examineOpen(int fd);

// Opens for reading without waiting: a pipe or device swapped in for a file
// cannot hold up the open.  The descriptor then reads as usual (blocking).
int openForReading(const char* path);            // fd or -errno
int openForWriting(const char* path, bool readable, bool create);  // fd or -errno
int64_t sizeOf(int fd);                          // size or -errno
int64_t readAt(int fd, void* buf, std::size_t n, int64_t offset);   // bytes or -errno
int64_t writeAt(int fd, const void* buf, std::size_t n, int64_t offset);  // bytes written (may be short) or -errno
// Sets the file's length and places its next write at that end.
int truncateTo(int fd, int64_t length);          // 0 or -errno
// Where the next write of fd lands in its file; -errno (-ESPIPE for a pipe
// or a terminal) when it has no such place.
int64_t positionOf(int fd);
// Cuts the file back to `length` when it is longer; never lengthens it.
// Async-signal-safe.  0 or -errno.
int shrinkTo(int fd, int64_t length);
// An exclusive advisory lock on the whole file, taken without waiting and
// held until the process ends.  0; -EWOULDBLOCK when another open of the
// file holds it; another -errno where the file cannot be locked at all.
int lockExclusive(int fd);
void closeFile(int fd);
// For writing a file whole or not at all: a new file that did not exist
// (fd, or -EEXIST when the name is taken), renamed over the final name at
// the end, or removed.  removeFile is async-signal-safe.
int createNew(const char* path);                 // fd or -errno
int replaceFile(const char* from, const char* to);  // 0 or -errno
int removeFile(const char* path);                // 0 or -errno
// Where a symbolic link leads, through every link on the way, as a full name
// in buf (n bytes): its length; 0 when path is no link; -errno when it cannot
// be followed (-ENOENT for a link to nothing).
int64_t linkTarget(const char* path, char* buf, std::size_t n);
// Whether two paths name one file (false when either cannot be examined).
bool sameFile(const char* a, const char* b);

// Console streams.
int64_t readSome(int fd, void* buf, std::size_t n);         // 0 at end, or -errno
int64_t writeAll(int fd, const void* buf, std::size_t n);   // n, or -errno
// Writes some of the bytes, waiting for room with interrupts let through
// only while nothing is being written: when the interrupt handler runs, the
// bytes written so far are exactly those this call has reported.  Call it
// between deferInterrupts and allowInterrupts.  Bytes written (> 0) or -errno.
int64_t writeWhenReady(int fd, const void* buf, std::size_t n);
// One write attempt that never waits: -EAGAIN when the stream has no room.
// Async-signal-safe; for the interrupt handler.
int64_t writeWithoutWaiting(int fd, const void* buf, std::size_t n);
bool isTerminal(int fd);
// For a pipe or FIFO: the most bytes one write hands over whole or not at
// all (an interrupted write then leaves nothing half-sent); 0 otherwise.
std::size_t pipeAtomicBytes(int fd);

const char* errorText(int err);
// The number a failure report shows for an error value, and what it counts
// ("errno", or on Windows "error" for the system's own codes).
struct ErrorNumber {
  const char* label;
  unsigned long number;
};
ErrorNumber errorNumber(int err);
// The error's text where errorText may not be called: in the interrupt handler.
const char* errorTextSignalSafe(int err);

// Process settings for the whole run.
// Standard input, output or error that the process was started without
// (closed) is taken by an opening that cannot be written: a file opened later
// cannot become one of them, and writing to them fails as it would have.
void keepStandardStreamsApart();
void setFloatingPoint();   // IEEE double, round to nearest, all exceptions masked
void keepAwake();          // ask the system not to sleep; no such call here
// A closed pipe, or a file grown to the size limit, is a failed write that
// the program reports and cleans up after, not a signal that ends it.
void ignoreWriteSignals();
using InterruptHandler = void (*)(int signal);
// SIGINT, SIGTERM and SIGHUP, each only when the process did not start with
// it ignored: a launcher that ignores one (nohup) keeps it ignored.
void onInterrupt(InterruptHandler handler);
void holdInterrupts();     // from here on they wait ...
void releaseInterrupts();  // ... until this, or until the process ends
// Interrupts wait from deferInterrupts to the matching allowInterrupts
// (pairs nest), except inside writeWhenReady's wait for room.
void deferInterrupts();
void allowInterrupts();
[[noreturn]] void exitProcess(int status);
[[noreturn]] void exitFromSignal(int status);  // async-signal-safe

}  // namespace plat
