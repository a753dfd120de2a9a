// In-process stand-ins for the console of a run: standard input, output and
// error as memory files, and the end of a run caught as an exception instead
// of ending the fuzzing process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "test_hooks.h"

namespace fuzzing {

// How the caught run ended.
struct RunEnded {
  int status = -1;
  bool failed = false;  // failRun (a failure report), not endRun or stopRun
  FailureNumber number = FailureNumber::None;
  FileNumber fileNumber = FileNumber::ConsoleIn;
};

[[noreturn]] inline void onRunEnd(int status, const RunFailure* failure) {
  RunEnded e;
  e.status = status;
  if (failure) {
    e.failed = true;
    e.number = failure->number;
    e.fileNumber = failure->fileNumber;
  }
  throw e;
}

inline int memoryFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) abort();
  return fd;
}

// Replaces the content and rewinds, so the next read starts at the first byte.
inline void refill(int fd, const void* p, std::size_t n) {
  if (ftruncate(fd, 0) != 0) abort();
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, static_cast<const char*>(p) + done, n - done, static_cast<off_t>(done));
    if (w <= 0) abort();
    done += static_cast<std::size_t>(w);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) abort();
}

inline std::string contents(int fd) {
  std::string s;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t r = pread(fd, buf, sizeof buf, at);
    if (r < 0) abort();
    if (r == 0) break;
    s.append(buf, static_cast<std::size_t>(r));
    at += r;
  }
  return s;
}

// The three console streams, made once per process.
struct Console {
  int in = memoryFile("stdin");
  int out = memoryFile("stdout");
  int err = memoryFile("stderr");

  // Fresh streams with `input` as standard input, handed to the program.
  void start(const void* input, std::size_t n) {
    refill(in, input, n);
    refill(out, nullptr, 0);
    refill(err, nullptr, 0);
    consoleInit(in, out, err);
  }
};

// Every line feed of the text goes out as CR LF.
inline bool lineFeedsAreCrLf(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
  return true;
}

// The lowest free descriptor: unchanged across a run unless it leaks one.
inline int lowestFreeDescriptor() {
  int fd = dup(STDERR_FILENO);
  if (fd < 0) abort();
  close(fd);
  return fd;
}

}  // namespace fuzzing
