// POSIX implementation of the platform layer.
//
// One helper retries every call that a signal interrupted; then the
// divisions, in this order: files; interrupts (the signal handlers and the
// mask state); console streams; error texts; process settings.
#include "platform.h"

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// A call interrupted by a signal before it did anything is made again; the
// result of the first call that was not.
template <class Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto r = call();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

}  // namespace

// ------------------------------------------------------------ files

namespace {

PathInfo describe(const struct stat& st) {
  PathInfo info;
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

// What a stat call found: rc its result, st filled when rc is 0.
PathInfo described(int rc, const struct stat& st) {
  if (rc == 0) return describe(st);
  PathInfo info;
  info.err = errno;
  return info;
}

}  // namespace

PathInfo examine(const char* path) {
  struct stat st;
  int rc = stat(path, &st);
  return described(rc, st);
}

PathInfo examineOpen(int fd) {
  struct stat st;
  int rc = fstat(fd, &st);
  return described(rc, st);
}

static int opened(int fd) { return fd < 0 ? -errno : fd; }

int openForReading(const char* path) {
  // A FIFO opened for reading would wait for a writer; without waiting it
  // opens at once, and the caller's type check on the descriptor refuses it.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -errno;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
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
    ssize_t r = retryOnInterrupt(
        [&] { return pread(fd, static_cast<char*>(buf) + got, n - got, offset + static_cast<int64_t>(got)); });
    if (r < 0) return -errno;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(got);
}

int64_t writeAt(int fd, const void* buf, std::size_t n, int64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    const char* from = static_cast<const char*>(buf) + done;
    ssize_t r = retryOnInterrupt([&] {
      ssize_t w = pwrite(fd, from, n - done, offset + static_cast<int64_t>(done));
      // A pipe or terminal has no positions: its bytes simply go in order.
      return w < 0 && errno == ESPIPE ? write(fd, from, n - done) : w;
    });
    if (r < 0) return done > 0 ? static_cast<int64_t>(done) : -errno;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int truncateTo(int fd, int64_t length) {
  if (ftruncate(fd, length) != 0) return -errno;
  return lseek(fd, length, SEEK_SET) < 0 ? -errno : 0;
}

int64_t positionOf(int fd) {
  off_t at = lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -errno : static_cast<int64_t>(at);
}

int shrinkTo(int fd, int64_t length) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -errno;
  if (!S_ISREG(st.st_mode) || st.st_size <= length) return 0;
  return ftruncate(fd, length) == 0 ? 0 : -errno;
}

int lockExclusive(int fd) {
  // flock rather than fcntl record locks: a flock lock belongs to the open
  // file, works on a descriptor opened for reading only, and is not dropped
  // when some other descriptor of the same file is closed.
  if (retryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return 0;
  return errno == EWOULDBLOCK ? -EWOULDBLOCK : -errno;
}

void closeFile(int fd) {
  if (fd >= 0) close(fd);
}

int createNew(const char* path) {
  return opened(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
}

int replaceFile(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -errno; }

int removeFile(const char* path) { return unlink(path) == 0 ? 0 : -errno; }

int64_t linkTarget(const char* path, char* buf, std::size_t n) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  char* full = realpath(path, nullptr);
  if (!full) return -errno;
  std::size_t length = strlen(full);
  int64_t r = -ENAMETOOLONG;
  if (length < n) {
    memcpy(buf, full, length + 1);
    r = static_cast<int64_t>(length);
  }
  free(full);
  return r;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ------------------------------------------------------------ interrupts

namespace {

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The interrupt mask: the mask before holdInterrupts, and the depth of
// deferInterrupts with the mask before the outermost one, which
// writeWhenReady waits with.
struct InterruptMask {
  bool held = false;
  sigset_t beforeHold;
  int deferDepth = 0;
  sigset_t beforeDefer;
};
InterruptMask mask;

}  // namespace

void onInterrupt(InterruptHandler handler) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void holdInterrupts() {
  sigset_t set = interruptSet();
  sigprocmask(SIG_BLOCK, &set, mask.held ? nullptr : &mask.beforeHold);
  mask.held = true;
}

void releaseInterrupts() {
  if (!mask.held) return;
  mask.held = false;
  sigprocmask(SIG_SETMASK, &mask.beforeHold, nullptr);
}

void deferInterrupts() {
  sigset_t set = interruptSet();
  sigprocmask(SIG_BLOCK, &set, mask.deferDepth == 0 ? &mask.beforeDefer : nullptr);
  ++mask.deferDepth;
}

void allowInterrupts() {
  if (mask.deferDepth > 0 && --mask.deferDepth == 0) sigprocmask(SIG_SETMASK, &mask.beforeDefer, nullptr);
}

// ------------------------------------------------------------ console streams

int64_t readSome(int fd, void* buf, std::size_t n) {
  ssize_t r = retryOnInterrupt([&] { return read(fd, buf, n); });
  return r >= 0 ? r : -errno;
}

int64_t writeAll(int fd, const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = retryOnInterrupt([&] { return write(fd, static_cast<const char*>(buf) + done, n - done); });
    if (r < 0) return -errno;
    if (r == 0) return -EIO;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(n);
}

int64_t writeWhenReady(int fd, const void* buf, std::size_t n) {
  // A pipe takes up to PIPE_BUF bytes whole once poll finds room, so the
  // write itself, made with interrupts deferred, does not wait.
  if (n > PIPE_BUF) n = PIPE_BUF;
  sigset_t waiting;
  if (mask.deferDepth > 0)
    waiting = mask.beforeDefer;
  else
    sigprocmask(SIG_SETMASK, nullptr, &waiting);
  for (;;) {
    struct pollfd p{fd, POLLOUT, 0};
    ppoll(&p, 1, nullptr, &waiting);
    ssize_t r = retryOnInterrupt([&] { return write(fd, buf, n); });
    if (r > 0) return r;
    if (r == 0) return -EIO;
    if (errno != EAGAIN) return -errno;
  }
}

int64_t writeWithoutWaiting(int fd, const void* buf, std::size_t n) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -errno;
  // The flag belongs to the open stream, which others may share: set it for
  // this one attempt only.
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t r = retryOnInterrupt([&] { return write(fd, buf, n); });
  int err = errno;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  return r >= 0 ? r : -err;
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

std::size_t pipeAtomicBytes(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  return PIPE_BUF;
}

// ------------------------------------------------------------ error texts

const char* errorText(int err) { return strerror(err); }

ErrorNumber errorNumber(int err) { return {"errno", static_cast<unsigned long>(err)}; }
const char* errorTextSignalSafe(int err) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
  // The untranslated table text: no locale, no lock, no allocation.
  const char* text = strerrordesc_np(err);
  if (text) return text;
#endif
  (void)err;
  return "System error";
}

// ------------------------------------------------------------ process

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

void keepStandardStreamsApart() {
  // open takes the lowest free descriptor: the closed stream's own.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY | O_NOCTTY);
}

void ignoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void exitProcess(int status) { std::exit(status); }

void exitFromSignal(int status) { _exit(status); }

}  // namespace plat
