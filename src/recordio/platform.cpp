// POSIX implementation of the platform layer.
#include "platform.h"

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

PathInfo examine(const char* path) {
  PathInfo info;
  struct stat st;
  if (stat(path, &st) != 0) {
    info.err = errno;
    info.type = PathType::Missing;
    return info;
  }
  if (S_ISREG(st.st_mode))
    info.type = PathType::Regular;
  else if (S_ISDIR(st.st_mode))
    info.type = PathType::Directory;
  else
    info.type = PathType::Other;
  info.size = st.st_size;
  // Root may write anything; the attribute is the mode itself.
  info.readOnly = (st.st_mode & 0222) == 0;
  return info;
}

static int opened(int fd) { return fd < 0 ? -errno : fd; }

int openForReading(const char* path) {
  return opened(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

int openForWriting(const char* path, bool readable, bool create) {
  // A pipe with nobody reading it would take the first 64 KiB and then stop
  // the run for good: open it as a writer only when a reader is there.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -errno;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  int flags = (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NOCTTY;
  if (create) flags |= O_CREAT;
  return opened(open(path, flags, 0666));
}

int64_t sizeOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -errno;
  return st.st_size;
}

int64_t readAt(int fd, void* buf, std::size_t n, int64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(got);
}

int64_t writeAt(int fd, const void* buf, std::size_t n, int64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char*>(buf) + done, n - done, offset + static_cast<int64_t>(done));
    // A pipe or terminal has no positions: its bytes simply go in order.
    if (r < 0 && errno == ESPIPE) r = write(fd, static_cast<const char*>(buf) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -errno;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int truncateTo(int fd, int64_t length) {
  return ftruncate(fd, length) == 0 ? 0 : -errno;
}

void closeFile(int fd) {
  if (fd >= 0) close(fd);
}

int64_t readSome(int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = read(fd, buf, n);
    if (r >= 0) return r;
    if (errno != EINTR) return -errno;
  }
}

int64_t writeAll(int fd, const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = write(fd, static_cast<const char*>(buf) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (r == 0) return -EIO;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(n);
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

const char* errorText(int err) { return strerror(err); }

ErrorNumber errorNumber(int err) { return {"errno", static_cast<unsigned long>(err)}; }

void setFloatingPoint() {
  // x86-64 does double arithmetic in SSE registers with a 53-bit significand;
  // the build forbids x87 and fused multiply-add.
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
#if defined(__GLIBC__)
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

void keepAwake() {
  // Hook for a keep-awake request.  POSIX has no such call; a port to a
  // system that has one asks for it here, for the life of the process.
}

void ignoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void onInterrupt(InterruptHandler handler) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void holdInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void exitProcess(int status) { std::exit(status); }

void exitFromSignal(int status) { _exit(status); }

}  // namespace plat
