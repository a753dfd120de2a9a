// The scanner file: opened by the typed name, read one byte at a time at any
// position.  Reads are served from a window of kScanWindowBytes, so reading
// byte by byte costs one system call per window.  The file is read forward:
// a byte past the window starts the next one, so no byte is read twice; a
// byte before it (never asked for by the conversion) gets a window around
// it.
#include <cerrno>
#include <cstdint>
#include <string>

#include "console_internal.h"
#include "failure.h"
#include "files_internal.h"
#include "platform.h"
#include "scan_file_name.h"

namespace {

constexpr std::size_t kPromptMax = 255;

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void fail(FailureNumber number, const char* where, std::string detail = {}) {
  failRun(runFailure(number, FileNumber::ScanFile, where, std::move(detail)));
}

// The name prompt, asked until a usable name is typed.
std::string askForName() {
  char line[kPromptMax];
  for (;;) {
    writeConsoleRaw("Please enter file name\n UNIT 10:");
    std::size_t n = readPromptLine(line, kPromptMax);
    std::string_view name = trimRight(std::string_view(line, n));
    if (!name.empty() && scanFileNameAccepted(name)) return std::string(name);
  }
}

}  // namespace

void openScanFile(ScanFile& f, const char* nameField, std::size_t fieldLength) {
  std::string_view field = trimRight(std::string_view(nameField, fieldLength));
  std::string path;
  if (field.empty()) {
    path = askForName();
  } else {
    if (!scanFileNameAccepted(field)) fail(FailureNumber::BadFileName, location::kOpenScanFile);
    path = std::string(field);
  }
  // A name with a NUL in it cannot name any file.
  if (path.find('\0') != std::string::npos) fail(FailureNumber::FileMissing, location::kOpenScanFile);

  plat::PathInfo info = plat::examine(path.c_str());
  switch (info.type) {
    case plat::PathType::Missing:
      if (info.err == ENOENT || info.err == ENOTDIR) fail(FailureNumber::FileMissing, location::kOpenScanFile);
      failSystem(FileNumber::ScanFile, "stat", info.err, location::kOpenScanFile);
    case plat::PathType::Directory: fail(FailureNumber::IsDirectory, location::kOpenScanFile);
    case plat::PathType::Other: fail(FailureNumber::NotRegularFile, location::kOpenScanFile);
    case plat::PathType::Regular: break;
  }
  // Only ever read: the file is opened for reading alone.  What is opened
  // may no longer be what was examined, so the kind is checked again on the
  // descriptor; the open itself does not wait, even for a pipe.
  int fd = plat::openForReading(path.c_str());
  if (fd < 0) failSystem(FileNumber::ScanFile, "open", -fd, location::kOpenScanFile);
  plat::PathInfo opened = plat::examineOpen(fd);
  if (opened.type != plat::PathType::Regular) {
    plat::closeFile(fd);
    if (opened.err) failSystem(FileNumber::ScanFile, "fstat", opened.err, location::kOpenScanFile);
    fail(opened.type == plat::PathType::Directory ? FailureNumber::IsDirectory : FailureNumber::NotRegularFile, location::kOpenScanFile);
  }
  int64_t size = opened.size;
  if (size > INT32_MAX) {
    // 32-bit positions cannot reach past 2^31 - 1: refuse rather than wrap.
    plat::closeFile(fd);
    failSystem(FileNumber::ScanFile, "open", EOVERFLOW, location::kOpenScanFile);
  }
  f.fd = fd;
  f.size = static_cast<int32_t>(size);
  f.windowStart = 1;
  f.windowLength = 0;
  registerScanFile(&f);
}

void refillWindow(ScanFile& f, int32_t n) {
  constexpr int32_t kWindow = sizeof f.window;
  int32_t start;
  if (n >= f.windowStart)
    start = n;
  else
    start = n > kWindow / 2 ? n - kWindow / 2 : 1;
  int64_t want = static_cast<int64_t>(f.size) - start + 1;
  if (want > kWindow) want = kWindow;
  int64_t got = plat::readAt(f.fd, f.window, static_cast<std::size_t>(want), start - 1);
  if (got < 0) failSystem(FileNumber::ScanFile, "pread", static_cast<int>(-got), location::kReadByte);
  // The file shrank under us: the bytes it had at open are gone.  No call
  // failed, so the report says what happened rather than an error number.
  if (got < n - start + 1) {
    failRun(runFailure(FailureNumber::SystemRefused, FileNumber::ScanFile, location::kReadByte,
                       "The file became shorter during the run"));
  }
  f.windowStart = start;
  f.windowLength = static_cast<int32_t>(got);
}

unsigned char readByte(ScanFile& f, int64_t n) {
  unsigned char byte;
  if (tryReadByte(f, n, byte)) return byte;
  fail(n < 1 ? FailureNumber::PositionOutOfRange : FailureNumber::PastEndOfFile, location::kReadByte, std::to_string(n));
}

void closeScanFile(ScanFile& f) {
  plat::closeFile(f.fd);
  f.fd = -1;
}
