// The listing file "scanlist.out": opened without emptying it, written through
// a buffer of kListingBufferBytes, and cut back at the end to exactly the lines of this
// run.  A former listing is emptied just before this run's first bytes reach
// the file, so a run killed at any moment leaves either the former listing
// whole or a prefix of its own lines, never the two mixed.
//
// The interrupt handler may run between any two statements here and never
// returns, so every step leaves the fields in a state it can act on: bytes
// count as on the file only once a write has said so, and the file is only
// ever cut back to whole lines that reached it, never lengthened.
#include <atomic>
#include <cerrno>

#include "failure.h"
#include "files_internal.h"
#include "platform.h"

namespace {

constexpr const char* kListingPath = "scanlist.out";

void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// The call that the system refused, for the report.
const char* refusedCall = "write";

// Writes buffer[0, n) at `offset` as far as the file takes it; the bytes
// that reached it, and the errno that stopped it (0 when all did).
int64_t writeFrom(ListingFile& f, std::size_t n, int64_t offset, int& err) {
  std::size_t done = 0;
  err = 0;
  while (done < n) {
    int64_t r = plat::writeAt(f.fd, f.buffer + done, n - done, offset + static_cast<int64_t>(done));
    if (r <= 0) {
      err = r < 0 ? static_cast<int>(-r) : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(done);
}

// End of the last whole line among the first `reached` bytes of the buffer,
// or `otherwise` when none ends there.
int64_t lastWholeLine(const ListingFile& f, int64_t reached, int64_t otherwise) {
  for (int64_t i = reached; i > 0; --i)
    if (f.buffer[i - 1] == '\n') return f.flushed + i;
  return otherwise;
}

int markFailed(ListingFile& f, int64_t reached, int err, const char* call) {
  // First the flag, so that the handler stops writing; then the whole lines
  // that did reach the file, which it may keep.
  fence();
  f.failed = true;
  fence();
  f.durable = lastWholeLine(f, reached, f.durable);
  fence();
  f.length = 0;
  refusedCall = call;
  return err;
}

// The former listing goes just before the first bytes of this run reach the
// file.  0 or errno.
int emptyFormerListing(ListingFile& f) {
  if (f.emptied) return 0;
  int r = plat::shrinkTo(f.fd, 0);
  if (r < 0) return -r;
  fence();
  f.emptied = true;
  fence();
  return 0;
}

// Writes the whole buffer; 0, or the errno of a refused or short write.
int flushBuffer(ListingFile& f) {
  if (f.length == 0) return 0;
  int err = emptyFormerListing(f);
  if (err) return markFailed(f, 0, err, "ftruncate");
  int64_t r = writeFrom(f, f.length, f.flushed, err);
  if (err) return markFailed(f, r, err, "write");
  fence();
  f.flushed += r;
  fence();
  // Lines are whole in the buffer before it is flushed, except the one being
  // appended when it filled, which endMark does not count yet.
  f.durable = f.endMark < f.flushed ? f.endMark : f.flushed;
  f.length = 0;
  fence();
  return 0;
}

}  // namespace

void openListingFile(ListingFile& f) {
  plat::PathInfo info = plat::examine(kListingPath);
  if (info.type == plat::PathType::Directory) {
    failRun(runFailure(FailureNumber::IsDirectory, FileNumber::Listing, location::kOpenListingFile));
  }
  bool exists = info.type != plat::PathType::Missing;
  f.readOnly = exists && info.readOnly;
  f.refusal = f.readOnly ? EACCES : 0;
  int fd = -EACCES;
  if (!f.readOnly) fd = plat::openForWriting(kListingPath, true, !exists);
  // Refused for reading and writing: try reading only, then writing only.
  // Not for a pipe or device, where reading alone could wait for ever.
  if (fd < 0 && info.type != plat::PathType::Other) {
    int writeRefused = -fd;
    int ro = exists ? plat::openForReading(kListingPath) : fd;
    if (ro >= 0) {
      // The first line reports why writing was refused (a read-only file
      // system, a mode without write permission).
      if (!f.readOnly) f.refusal = writeRefused;
      fd = ro;
      f.readOnly = true;
    } else if (!f.readOnly) {
      fd = plat::openForWriting(kListingPath, false, !exists);
    }
  }
  if (fd < 0) failSystem(FileNumber::Listing, "open", -fd, location::kOpenListingFile);
  f.regular = plat::examineOpen(fd).type == plat::PathType::Regular;
  // Two runs in one directory would interleave their lines: the second one
  // ends here, before it writes anything.  A file system without locks runs
  // unlocked, as before.
  if (f.regular && plat::lockExclusive(fd) == -EWOULDBLOCK) {
    plat::closeFile(fd);
    failRun(runFailure(FailureNumber::SystemRefused, FileNumber::Listing, location::kOpenListingFile,
                       "The listing scanlist.out is in use by another run"));
  }
  f.fd = fd;
  f.written = false;
  f.emptied = false;
  f.failed = false;
  f.flushed = 0;
  f.durable = 0;
  f.endMark = 0;
  f.length = 0;
  registerListingFile(&f);
}

char* reserveLineSlow(ListingFile& f, std::size_t n) {
  if (!f.written && f.readOnly)
    failSystem(FileNumber::Listing, "open", f.refusal, location::kWriteLine);
  if (n + 2 > sizeof f.buffer - f.length) {
    int err = flushBuffer(f);
    if (err) failSystem(FileNumber::Listing, refusedCall, err, location::kWriteLine);
  }
  return reinterpret_cast<char*>(f.buffer + f.length);
}

const char* listingRefusedCall() { return refusedCall; }

int closeListingFile(ListingFile& f) {
  int err = f.failed ? 0 : flushBuffer(f);
  if (f.written) plat::shrinkTo(f.fd, f.failed ? f.durable : f.endMark);
  plat::closeFile(f.fd);
  f.fd = -1;
  return err;
}

int listingOnInterrupt(ListingFile& f) {
  if (!f.written) return 0;
  if (f.failed) {
    // The run reports that refusal itself.
    plat::shrinkTo(f.fd, f.durable);
    return 0;
  }
  // What went to a pipe or device stays sent; the rest is dropped rather
  // than risk sending a byte twice.
  if (!f.regular) return 0;
  int64_t pending = f.endMark - f.flushed;
  if (pending <= 0) {
    plat::shrinkTo(f.fd, f.endMark);
    return 0;
  }
  if (!f.emptied) {
    if (plat::shrinkTo(f.fd, 0) < 0) return 0;  // the former listing stays whole
    f.emptied = true;
  }
  // The complete lines still in the buffer go out, and the file ends after
  // the last of them that reached it whole.
  int err = 0;
  int64_t reached = writeFrom(f, static_cast<std::size_t>(pending), f.flushed, err);
  refusedCall = "write";
  plat::shrinkTo(f.fd, err ? lastWholeLine(f, reached, f.durable) : f.endMark);
  return err;
}
