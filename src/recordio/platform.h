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

int openForReading(const char* path);            // fd or -errno
int openForWriting(const char* path, bool readable, bool create);  // fd or -errno
int64_t sizeOf(int fd);                          // size or -errno
int64_t readAt(int fd, void* buf, std::size_t n, int64_t offset);   // bytes or -errno
int64_t writeAt(int fd, const void* buf, std::size_t n, int64_t offset);  // bytes written (may be short) or -errno
int truncateTo(int fd, int64_t length);          // 0 or -errno
void closeFile(int fd);

// Console streams.
int64_t readSome(int fd, void* buf, std::size_t n);         // 0 at end, or -errno
int64_t writeAll(int fd, const void* buf, std::size_t n);   // n, or -errno
bool isTerminal(int fd);

const char* errorText(int err);
// The number a failure report shows for an error value, and what it counts
// ("errno", or on Windows "error" for the system's own codes).
struct ErrorNumber {
  const char* label;
  unsigned long number;
};
ErrorNumber errorNumber(int err);

// Process settings for the whole run.
void setFloatingPoint();   // IEEE double, round to nearest, all exceptions masked
void keepAwake();          // ask the system not to sleep; no such call here
void ignoreBrokenPipe();   // a closed console pipe is a failed write, not a signal
using InterruptHandler = void (*)(int signal);
void onInterrupt(InterruptHandler handler);  // SIGINT, SIGTERM, SIGHUP
void holdInterrupts();  // from here on they wait until the process ends
[[noreturn]] void exitProcess(int status);
[[noreturn]] void exitFromSignal(int status);  // async-signal-safe

}  // namespace plat
