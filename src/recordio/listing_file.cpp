// The listing file "scanlist.out": opened without emptying it, written through
// an 8192-byte buffer, and cut back at the end to exactly the lines of this
// run.  `endMark` only ever covers complete lines, so an interrupt or a
// refused write can cut the file back without leaving half a line.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "files_internal.h"
#include "platform.h"
#include "recordio.h"

namespace {

constexpr const char* kListingPath = "scanlist.out";

void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Writes the whole buffer; 0, or the errno of a refused or short write.  On
// failure endMark falls back to the last line that reached the file whole.
int flushBuffer(ListingFile& f) {
  if (f.length == 0) return 0;
  int64_t r = plat::writeAt(f.fd, f.buffer, f.length, f.flushed);
  if (r == static_cast<int64_t>(f.length)) {
    fence();
    f.flushed += r;
    fence();
    f.length = 0;
    return 0;
  }
  f.failed = true;
  int64_t reached = r > 0 ? r : 0;
  int64_t lastWhole = f.flushed;
  for (int64_t i = reached; i > 0; --i) {
    if (f.buffer[i - 1] == '\n') {
      lastWhole = f.flushed + i;
      break;
    }
  }
  if (lastWhole < f.endMark) f.endMark = lastWhole;
  f.length = 0;
  return r < 0 ? static_cast<int>(-r) : ENOSPC;
}

void append(ListingFile& f, const char* p, std::size_t n) {
  while (n > 0) {
    std::size_t room = sizeof f.buffer - f.length;
    std::size_t k = n < room ? n : room;
    std::memcpy(f.buffer + f.length, p, k);
    f.length += k;
    p += k;
    n -= k;
    if (f.length == sizeof f.buffer) {
      int err = flushBuffer(f);
      if (err) failSystem(kListingFileNumber, "write", err, "writeLine");
    }
  }
}

}  // namespace

void openListingFile(ListingFile& f) {
  plat::PathInfo info = plat::examine(kListingPath);
  if (info.type == plat::PathType::Directory) {
    RunFailure failure;
    failure.number = 72;
    failure.fileNumber = kListingFileNumber;
    failure.where = "openListingFile";
    failRun(failure);
  }
  bool exists = info.type != plat::PathType::Missing;
  f.readOnly = exists && info.readOnly;
  int fd = -EACCES;
  if (!f.readOnly) fd = plat::openForWriting(kListingPath, true, !exists);
  // Refused for reading and writing: try reading only, then writing only.
  // Not for a pipe or device, where reading alone could wait for ever.
  if (fd < 0 && info.type != plat::PathType::Other) {
    int ro = exists ? plat::openForReading(kListingPath) : fd;
    if (ro >= 0) {
      fd = ro;
      f.readOnly = true;
    } else if (!f.readOnly) {
      fd = plat::openForWriting(kListingPath, false, !exists);
    }
  }
  if (fd < 0) failSystem(kListingFileNumber, "open", -fd, "openListingFile");
  f.fd = fd;
  f.written = false;
  f.failed = false;
  f.flushed = 0;
  f.endMark = 0;
  f.length = 0;
  registerListingFile(&f);
}

void writeLine(ListingFile& f, std::string_view text) {
  if (!f.written && f.readOnly)
    failSystem(kListingFileNumber, "open", EACCES, "writeLine");
  std::size_t n = text.size();
  if (n + 2 < sizeof f.buffer - f.length) {
    // The common case, a line that fits and leaves room: one copy, no flush.
    unsigned char* p = f.buffer + f.length;
    std::memcpy(p, text.data(), n);
    p[n] = '\r';
    p[n + 1] = '\n';
    f.length += n + 2;
  } else {
    append(f, text.data(), n);
    append(f, "\r\n", 2);
  }
  fence();
  f.endMark += static_cast<int64_t>(text.size()) + 2;
  f.written = true;
  fence();
}

void commitLine(ListingFile& f, std::size_t n) {
  unsigned char* p = f.buffer + f.length;
  p[n] = '\r';
  p[n + 1] = '\n';
  f.length += n + 2;
  fence();
  f.endMark += static_cast<int64_t>(n) + 2;
  f.written = true;
  fence();
}

int closeListingFile(ListingFile& f) {
  int err = f.failed ? 0 : flushBuffer(f);
  if (f.written) {
    int64_t size = plat::sizeOf(f.fd);
    if (size > f.endMark) plat::truncateTo(f.fd, f.endMark);
  }
  plat::closeFile(f.fd);
  f.fd = -1;
  return err;
}

void listingOnInterrupt(ListingFile& f) {
  // Async-signal-safe: complete lines still in the buffer go out, then the
  // file is cut back to them.
  int64_t pendingWhole = f.endMark - f.flushed;
  if (!f.failed && pendingWhole > 0)
    plat::writeAt(f.fd, f.buffer, static_cast<std::size_t>(pendingWhole), f.flushed);
  if (f.written) plat::truncateTo(f.fd, f.endMark);
}
