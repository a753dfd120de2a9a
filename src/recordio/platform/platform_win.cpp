// Windows implementation of the platform layer, on the Win32 API.
//
// Descriptors are small integers as on POSIX: 0, 1 and 2 are the standard
// handles, the others index a table of handles this file opened.  Every file
// access is positioned (an OVERLAPPED offset on a synchronous handle), so
// nothing depends on a shared file pointer.
//
// Divisions, in this order:
//   error values      Win32 codes become the layer's error values, in one place
//   chunks            the most bytes one call moves
//   descriptors       the handle table and file names
//   files             examining, opening, positioned reads and writes, locks
//   interrupts        console control events made to act like signals
//   console streams   reads and writes of the standard handles
//   error texts       what a report says of an error value
//   process           floating point, keep-awake, exit
#include "platform.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>


namespace plat {

// ------------------------------------------------------------ error values

namespace {

// The system's own codes are kept apart from errno values by a tag bit, so
// that the program's checks (ENOENT, EACCES) mean the same on every system.
constexpr int kSystemTag = 1 << 28;

bool isNotFound(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

// What the caller asks of the system when a code comes back.  The codes the
// program tests become errno values only where it tests them: a name that
// names nothing while a path is examined, another holder while a lock is
// taken.  Anywhere else the same codes keep their own text and number.
enum class Asking { Anything, Existence, Lock };

// The layer's error value for a Win32 code: the few the program tests as
// errno values, every other one tagged.
int errorValue(DWORD code, Asking asking = Asking::Anything) {
  if (asking == Asking::Existence && isNotFound(code)) return ENOENT;
  if (asking == Asking::Lock && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING))
    return EWOULDBLOCK;
  return kSystemTag | static_cast<int>(code & (kSystemTag - 1));
}

int lastError(Asking asking = Asking::Anything) { return errorValue(GetLastError(), asking); }

}  // namespace

// ------------------------------------------------------------ chunks

namespace {

// ReadFile and WriteFile take a 32-bit count, and consoles and pipes take
// at most some tens of KiB in one call: a larger request is made in chunks.
constexpr std::size_t kFileChunk = std::size_t{1} << 20;     // files on disk
constexpr std::size_t kStreamChunk = std::size_t{1} << 14;   // console and pipe writes
constexpr std::size_t kInputChunk = std::size_t{1} << 16;    // console reads

// The count of one call for n bytes still to go.
DWORD chunk(std::size_t n, std::size_t limit) { return static_cast<DWORD>(n < limit ? n : limit); }

}  // namespace

// ------------------------------------------------------------ descriptors

namespace {

constexpr int kMaxFiles = 16;
HANDLE files[kMaxFiles];  // slots 0 to 2 stay empty: those are the standard handles

HANDLE handleOf(int fd) {
  switch (fd) {
    case 0: return GetStdHandle(STD_INPUT_HANDLE);
    case 1: return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return GetStdHandle(STD_ERROR_HANDLE);
    default: break;
  }
  if (fd < 3 || fd >= kMaxFiles || !files[fd]) return INVALID_HANDLE_VALUE;
  return files[fd];
}

int adopt(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return -lastError();
  for (int fd = 3; fd < kMaxFiles; ++fd) {
    if (!files[fd]) {
      files[fd] = h;
      return fd;
    }
  }
  CloseHandle(h);
  return -EMFILE;
}

// A name is bytes as typed: UTF-8 when it reads as UTF-8, otherwise text in
// the console's input code page (the system's own code page without one).
bool widen(const char* path, std::wstring& out) {
  UINT pages[] = {CP_UTF8, GetConsoleCP(), CP_ACP};
  for (UINT page : pages) {
    if (page == 0) continue;
    DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(page, flags, path, -1, nullptr, 0);
    if (n <= 0) continue;
    out.assign(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(page, flags, path, -1, out.data(), n) != n) continue;
    out.resize(static_cast<std::size_t>(n - 1));
    return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ files

namespace {

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

int64_t sizeFromParts(DWORD high, DWORD low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

OVERLAPPED at(int64_t offset) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}

// Kind, size and read-only attribute of what an open handle names.
PathInfo describeHandle(HANDLE h) {
  PathInfo info;
  BY_HANDLE_FILE_INFORMATION file;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    info.type = PathType::Other;
  } else if (GetFileInformationByHandle(h, &file)) {
    info.type = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathType::Directory
                                                                   : PathType::Regular;
    info.size = sizeFromParts(file.nFileSizeHigh, file.nFileSizeLow);
    info.readOnly = (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  } else {
    info.err = lastError();
  }
  return info;
}

}  // namespace

PathInfo examine(const char* path) {
  PathInfo info;
  std::wstring name;
  if (!widen(path, name)) {
    info.err = ENOENT;
    return info;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool have = GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data);
  int err = have ? 0 : lastError(Asking::Existence);
  if (err == ENOENT) {
    info.err = ENOENT;
    return info;
  }
  if (have && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    info.type = PathType::Directory;
    return info;
  }
  // Devices and pipes (NUL, CON, COM1, \\.\pipe\...) are told from files by
  // what the system opens for the name; no access is asked for.
  HANDLE h = CreateFileW(name.c_str(), 0, kShare | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int openErr = lastError(Asking::Existence);
    if (!have) {
      info.err = openErr == ENOENT ? ENOENT : err;
      return info;
    }
    // Known to the file system but not to be opened now: the open says why.
    info.type = PathType::Regular;
    info.size = sizeFromParts(data.nFileSizeHigh, data.nFileSizeLow);
    info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return info;
  }
  info = describeHandle(h);
  CloseHandle(h);
  return info;
}

PathInfo examineOpen(int fd) {
  return describeHandle(handleOf(fd));
}

int openForReading(const char* path) {
  std::wstring name;
  if (!widen(path, name)) return -ENOENT;
  return adopt(CreateFileW(name.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
}

int openForWriting(const char* path, bool readable, bool create) {
  std::wstring name;
  if (!widen(path, name)) return -ENOENT;
  DWORD access = GENERIC_WRITE | (readable ? GENERIC_READ : 0);
  return adopt(CreateFileW(name.c_str(), access, kShare, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int64_t sizeOf(int fd) {
  HANDLE h = handleOf(fd);
  if (GetFileType(h) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -lastError();
  return size.QuadPart;
}

int64_t readAt(int fd, void* buf, std::size_t n, int64_t offset) {
  HANDLE h = handleOf(fd);
  std::size_t got = 0;
  while (got < n) {
    OVERLAPPED ov = at(offset + static_cast<int64_t>(got));
    DWORD want = chunk(n - got, kFileChunk);
    DWORD r = 0;
    if (!ReadFile(h, static_cast<char*>(buf) + got, want, &r, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -lastError();
    }
    if (r == 0) break;
    got += r;
  }
  return static_cast<int64_t>(got);
}

int64_t writeAt(int fd, const void* buf, std::size_t n, int64_t offset) {
  HANDLE h = handleOf(fd);
  // A pipe or device has no positions: its bytes simply go in order.
  bool positioned = GetFileType(h) == FILE_TYPE_DISK;
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = at(offset + static_cast<int64_t>(done));
    DWORD want = chunk(n - done, kFileChunk);
    DWORD r = 0;
    if (!WriteFile(h, static_cast<const char*>(buf) + done, want, &r, positioned ? &ov : nullptr))
      return done > 0 ? static_cast<int64_t>(done) : -lastError();
    if (r == 0) break;
    done += r;
  }
  return static_cast<int64_t>(done);
}

int truncateTo(int fd, int64_t length) {
  HANDLE h = handleOf(fd);
  LARGE_INTEGER to;
  to.QuadPart = length;
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return -lastError();
  return 0;
}

int64_t positionOf(int fd) {
  HANDLE h = handleOf(fd);
  if (GetFileType(h) != FILE_TYPE_DISK) return -ESPIPE;
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return -lastError();
  return at.QuadPart;
}

int shrinkTo(int fd, int64_t length) {
  HANDLE h = handleOf(fd);
  if (GetFileType(h) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -lastError();
  if (size.QuadPart <= length) return 0;
  return truncateTo(fd, length);
}

int lockExclusive(int fd) {
  // Windows locks are enforced on every access to the bytes they cover: the
  // lock takes one byte far past any content, so that readers and other
  // programs are not affected, and only another run's lock collides.
  OVERLAPPED ov = at(INT64_MAX - 1);
  if (LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
    return 0;
  return -lastError(Asking::Lock);
}

void closeFile(int fd) {
  if (fd < 3 || fd >= kMaxFiles || !files[fd]) return;
  CloseHandle(files[fd]);
  files[fd] = nullptr;
}

int createNew(const char* path) {
  std::wstring name;
  if (!widen(path, name)) return -ENOENT;
  // Shared for deletion, so that an interrupt can remove it while it is open.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, kShare | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) return -EEXIST;
  return adopt(h);
}

int replaceFile(const char* from, const char* to) {
  std::wstring a, b;
  if (!widen(from, a) || !widen(to, b)) return -ENOENT;
  return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -lastError();
}

int removeFile(const char* path) {
  std::wstring name;
  if (!widen(path, name)) return -ENOENT;
  return DeleteFileW(name.c_str()) ? 0 : -lastError();
}

int64_t linkTarget(const char*, char*, std::size_t) {
  // Links are rare here and need rights to make: a name is taken as it is.
  return 0;
}

bool sameFile(const char* a, const char* b) {
  auto identity = [](const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    std::wstring name;
    if (!widen(path, name)) return false;
    HANDLE h = CreateFileW(name.c_str(), 0, kShare | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x, y;
  return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// ------------------------------------------------------------ interrupts

namespace {

// Interrupts.  A console control event runs its handler on a thread of its
// own while the run goes on; the handler first suspends the run's thread at
// a point where a signal could arrive on POSIX (not while interrupts are
// held or deferred), so that from there on it works exactly as a signal
// handler does.
InterruptHandler interruptHandler = nullptr;
HANDLE runThread = nullptr;
DWORD runThreadId = 0;
std::atomic<bool> interruptSeen{false};
std::atomic<bool> interruptBusy{false};
std::atomic<bool> interruptsHeld{false};
std::atomic<int> deferDepth{0};
// Where a deferred stretch lets interrupts through: between attempts to
// write to a full pipe, and during a write that may wait for ever.
std::atomic<bool> waitingForRoom{false};
std::atomic<HANDLE> blockedOn{nullptr};
// A stream whose last write may still be under way: the handler writes
// nothing more to it, since it cannot know which bytes went.
std::atomic<HANDLE> abandoned{nullptr};

// The same numbers as the POSIX signals of the nearest key or event, so that
// the exit status is 128 + N on both systems: Ctrl+C is SIGINT (130), the
// Break key is the quit key (SIGQUIT, 131), and a closed console window,
// logoff or shutdown is a hangup (SIGHUP, 129).
int signalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return 2;
    case CTRL_BREAK_EVENT: return 3;
    default: return 1;
  }
}

void stopRunThread() {
  SuspendThread(runThread);
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(runThread, &context);  // returns once the thread has stopped
}

BOOL WINAPI onControl(DWORD event) {
  interruptSeen.store(true);
  // A second event while the first is at work: the first ends the process.
  if (interruptBusy.exchange(true)) Sleep(INFINITE);
  if (GetCurrentThreadId() != runThreadId) {
    // Held or deferred, the interrupt waits as a blocked signal would (a
    // closing console grants a few seconds, then ends the process itself).
    for (;;) {
      stopRunThread();
      HANDLE blocked = blockedOn.load();
      if (!interruptsHeld.load() &&
          (deferDepth.load() == 0 || waitingForRoom.load() || blocked)) {
        if (blocked) abandoned.store(blocked);
        break;
      }
      ResumeThread(runThread);
      Sleep(1);
    }
  }
  interruptHandler(signalOf(event));
  return TRUE;
}

// Console writes for the handler that may not wait: a pipe that cannot be
// made non-blocking is written by a helper thread, made at the start, and
// given up after a moment.
struct HandlerWrite {
  HANDLE target;
  const void* buf;
  DWORD n;
  DWORD written;
  BOOL ok;
};
HandlerWrite handlerWrite;
HANDLE handlerWriteGo = nullptr;
HANDLE handlerWriteDone = nullptr;

DWORD WINAPI handlerWriter(void*) {
  for (;;) {
    WaitForSingleObject(handlerWriteGo, INFINITE);
    handlerWrite.written = 0;
    handlerWrite.ok = WriteFile(handlerWrite.target, handlerWrite.buf, handlerWrite.n,
                                &handlerWrite.written, nullptr);
    SetEvent(handlerWriteDone);
  }
}

}  // namespace

void onInterrupt(InterruptHandler handler) {
  interruptHandler = handler;
  runThreadId = GetCurrentThreadId();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &runThread,
                  THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  handlerWriteGo = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  handlerWriteDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (handlerWriteGo && handlerWriteDone) {
    HANDLE t = CreateThread(nullptr, 64 * 1024, handlerWriter, nullptr, 0, nullptr);
    if (t) CloseHandle(t);
  }
  // A process started with Ctrl+C ignored keeps ignoring it: the system
  // does not pass the event to handlers then.
  SetConsoleCtrlHandler(onControl, TRUE);
}

void holdInterrupts() { interruptsHeld.store(true); }
void releaseInterrupts() { interruptsHeld.store(false); }
void deferInterrupts() { deferDepth.fetch_add(1); }
void allowInterrupts() {
  if (deferDepth.load() > 0) deferDepth.fetch_sub(1);
}


void exitFromSignal(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);
}

// ------------------------------------------------------------ console streams

namespace {

// One write to a pipe in non-blocking mode: bytes written (0 when the pipe
// is full), -errno, or kNoNoWait when the pipe has no such mode.
constexpr int64_t kNoNoWait = INT64_MIN;

int64_t pipeWriteNoWait(HANDLE h, const void* buf, std::size_t n) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) return kNoNoWait;
  DWORD want = chunk(n, kStreamChunk);
  DWORD r = 0;
  BOOL ok = WriteFile(h, buf, want, &r, nullptr);
  DWORD code = GetLastError();
  mode = PIPE_READMODE_BYTE | PIPE_WAIT;
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  if (!ok) return -errorValue(code);
  return r;
}

bool isConsoleHandle(HANDLE h) {
  DWORD mode;
  return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

}  // namespace

int64_t readSome(int fd, void* buf, std::size_t n) {
  HANDLE h = handleOf(fd);
  DWORD want = chunk(n, kInputChunk);
  DWORD got = 0;
  bool ok = ReadFile(h, buf, want, &got, nullptr);
  if (ok && got > 0) return got;
  DWORD code = ok ? 0 : GetLastError();
  // Ctrl+C at a console read ends the read at once (so may other interrupts
  // of other reads), and its handler comes a moment later on another thread:
  // give it the time to end the run, rather than taking the empty read for
  // the end of the input.  Only a run that meets the end of its input waits.
  if (interruptHandler) {
    for (int i = 0; i < 25 && !interruptSeen.load(); ++i) Sleep(10);
    if (interruptSeen.load() && !interruptsHeld.load()) Sleep(INFINITE);
  }
  if (ok || code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  return -errorValue(code);
}

int64_t writeAll(int fd, const void* buf, std::size_t n) {
  HANDLE h = handleOf(fd);
  std::size_t done = 0;
  while (done < n) {
    DWORD want = chunk(n - done, kStreamChunk);
    DWORD r = 0;
    if (!WriteFile(h, static_cast<const char*>(buf) + done, want, &r, nullptr)) return -lastError();
    if (r == 0) return -errorValue(ERROR_WRITE_FAULT);
    done += r;
  }
  return static_cast<int64_t>(n);
}

int64_t writeWhenReady(int fd, const void* buf, std::size_t n) {
  HANDLE h = handleOf(fd);
  DWORD want = chunk(n, kStreamChunk);
  if (GetFileType(h) == FILE_TYPE_PIPE) {
    for (;;) {
      int64_t r = pipeWriteNoWait(h, buf, want);
      if (r == kNoNoWait) break;
      if (r != 0) return r;
      // Full: interrupts may come in while the reader makes room.
      waitingForRoom.store(true);
      Sleep(2);
      waitingForRoom.store(false);
    }
    // A pipe without a non-blocking mode: the write may wait for ever, so
    // interrupts come in during it, and the handler leaves this stream alone.
    blockedOn.store(h);
  }
  DWORD r = 0;
  BOOL ok = WriteFile(h, buf, want, &r, nullptr);
  DWORD code = GetLastError();
  blockedOn.store(nullptr);
  if (!ok) return -errorValue(code);
  if (r == 0) return -errorValue(ERROR_WRITE_FAULT);
  return r;
}

int64_t writeWithoutWaiting(int fd, const void* buf, std::size_t n) {
  HANDLE h = handleOf(fd);
  if (h == abandoned.load()) return -EAGAIN;
  DWORD want = chunk(n, kStreamChunk);
  if (GetFileType(h) == FILE_TYPE_PIPE) {
    int64_t r = pipeWriteNoWait(h, buf, want);
    if (r != kNoNoWait) return r == 0 ? -EAGAIN : r;
    if (!handlerWriteGo || !handlerWriteDone) return -EAGAIN;
    handlerWrite = {h, buf, want, 0, FALSE};
    SetEvent(handlerWriteGo);
    if (WaitForSingleObject(handlerWriteDone, 200) != WAIT_OBJECT_0) {
      abandoned.store(h);
      return -EAGAIN;
    }
    if (!handlerWrite.ok) return -EIO;
    return handlerWrite.written > 0 ? static_cast<int64_t>(handlerWrite.written) : -EAGAIN;
  }
  // Files and consoles take their bytes without waiting for a reader.
  DWORD r = 0;
  if (!WriteFile(h, buf, want, &r, nullptr)) return -EIO;
  return r > 0 ? static_cast<int64_t>(r) : -EAGAIN;
}

bool isTerminal(int fd) { return isConsoleHandle(handleOf(fd)); }

// Windows pipes promise no write that is whole or nothing.
std::size_t pipeAtomicBytes(int) { return 0; }

// ------------------------------------------------------------ error texts

namespace {

// Texts of errno values that the layer itself reports and the runtime has no
// text for: a recording too large for the run's positions is EOVERFLOW.  The
// same words as on POSIX.
const char* ownText(int err) {
  switch (err) {
    case EOVERFLOW: return "Value too large for defined data type";
    default: return nullptr;
  }
}

}  // namespace

const char* errorText(int err) {
  if (!(err & kSystemTag)) {
    const char* own = ownText(err);
    return own ? own : strerror(err);
  }
  static char text[512];
  DWORD code = static_cast<DWORD>(err & ~kSystemTag);
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  if (n == 0) {
    std::snprintf(text, sizeof text, "Unknown system error");
    return text;
  }
  // The system's text ends in a full stop and a line end; the report goes on
  // after it on the same line.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n > 0 && text[n - 1] == '.') --n;
  text[n] = '\0';
  return text;
}

const char* errorTextSignalSafe(int err) {
  // The handler may not allocate (the run's thread, stopped anywhere, may
  // hold the heap): a fixed text for the errors a write meets.
  if (err & kSystemTag) {
    switch (err & ~kSystemTag) {
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL: return "There is not enough space on the disk";
      case ERROR_ACCESS_DENIED: return "Access is denied";
      case ERROR_LOCK_VIOLATION: return "The process cannot access the file because another process has locked a portion of the file";
      case ERROR_NO_DATA:
      case ERROR_BROKEN_PIPE: return "The pipe is being closed";
      default: return "System error";
    }
  }
  if (const char* own = ownText(err)) return own;
  switch (err) {
    case ENOSPC: return "No space left on device";
    case EIO: return "Input/output error";
    case EACCES: return "Permission denied";
    default: return "System error";
  }
}

ErrorNumber errorNumber(int err) {
  if (err & kSystemTag) return {"error", static_cast<unsigned long>(err & ~kSystemTag)};
  return {"errno", static_cast<unsigned long>(err)};
}

// ------------------------------------------------------------ process

void setFloatingPoint() {
  // x86-64 does double arithmetic in SSE registers with a 53-bit significand;
  // the build forbids x87 and fused multiply-add.  The x87 unit, which the
  // runtime may still use, gets the same settings.
  unsigned int word = 0;
  _controlfp_s(&word, _RC_NEAR | _MCW_EM, _MCW_RC | _MCW_EM);
#if defined(__i386__)
  _controlfp_s(&word, _PC_53, _MCW_PC);
#endif
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
}

void keepAwake() {
  // Looked up rather than linked, so that a system without the call still
  // runs the program.  The request ends with the process.
  using SetState = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetState>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadExecutionState")));
  if (set) set(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

void keepStandardStreamsApart() {
  // The runtime gives a process started without a stream an invalid one,
  // which no later opening takes over.
}

void ignoreWriteSignals() {
  // No signal here: a closed pipe already fails the write.  The runtime's
  // own streams are put in binary mode, so that no byte that goes through
  // them gains a second CR; the program itself writes straight to the
  // handles.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

void exitProcess(int status) { std::exit(status); }

}  // namespace plat
