#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace scangen {

namespace {

// The names a signal handler removes: at most the recording and its truth.
constexpr int kSlots = 2;
std::atomic<const char*> unfinished[kSlots];

void remember(const OutputFile& out) {
  if (out.temp.empty()) return;
  for (auto& slot : unfinished) {
    const char* none = nullptr;
    if (slot.compare_exchange_strong(none, out.temp.c_str())) return;
  }
}

void forget(const OutputFile& out) {
  for (auto& slot : unfinished) {
    const char* mine = out.temp.c_str();
    slot.compare_exchange_strong(mine, nullptr);
  }
}

extern "C" void onSignal(int sig) {
  for (auto& slot : unfinished) {
    const char* name = slot.exchange(nullptr);
#ifdef _WIN32
    if (name) std::remove(name);
#else
    if (name) unlink(name);  // async-signal-safe, unlike remove
#endif
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string tempBeside(const std::string& path) {
  std::filesystem::path p(path);
  std::random_device rd;
  std::string leaf = "." + p.filename().string() + "." + std::to_string(rd() % 1000000u) + ".part";
  return (p.parent_path() / leaf).string();
}

}  // namespace

bool openOutput(const std::string& name, OutputFile& out, std::string& error) {
  out = OutputFile{};
  std::error_code ec;
  // A symbolic link is followed: the file it leads to is replaced and the
  // link stays.  One that leads nowhere is not followed to make a file there.
  std::string path = name;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(name, ec))) {
    std::filesystem::path target = std::filesystem::canonical(name, ec);
    if (ec) {
      error = "cannot write " + name + ": a symbolic link to nothing, so it is not followed";
      return false;
    }
    path = target.string();
  }
  out.path = path;
  auto status = std::filesystem::status(path, ec);
  bool exists = std::filesystem::exists(status);
  if (exists && std::filesystem::is_directory(status)) {
    error = "cannot write " + path + ": it is a directory";
    return false;
  }
  if (exists && !std::filesystem::is_regular_file(status)) {
    if (std::filesystem::is_block_file(status) || std::filesystem::is_socket(status)) {
      error = "cannot write " + path + ": not a regular file, a FIFO or a terminal";
      return false;
    }
#ifndef _WIN32
    if (std::filesystem::is_fifo(status)) {
      // Nobody reading would hold scangen at the open for good: open only
      // when a reader is there, then write as to any pipe.
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        error = "cannot write " + path + ": " +
                (errno == ENXIO ? std::string("no process reads the FIFO") : std::strerror(errno));
        return false;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      out.file = fdopen(fd, "wb");
      if (!out.file) {
        close(fd);
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }
#endif
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  SignalsHeld held;  // made and noted as one step
  for (int attempt = 0; attempt < 100 && !out.file; ++attempt) {
    out.temp = tempBeside(path);
#ifdef _WIN32
    out.file = std::fopen(out.temp.c_str(), "wb");
#else
    // "x": never over a file of that name, whoever made it.
    out.file = std::fopen(out.temp.c_str(), "wbx");
#endif
    if (!out.file && errno != EEXIST) break;
  }
  if (!out.file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    out.temp.clear();
    return false;
  }
  remember(out);
  return true;
}

bool commitOutput(OutputFile& out, std::string& error) {
  bool ok = std::fflush(out.file) == 0 && !std::ferror(out.file);
  int err = errno;
  if (std::fclose(out.file) != 0 && ok) {
    ok = false;
    err = errno;
  }
  out.file = nullptr;
  if (ok && !out.temp.empty()) {
    std::error_code ec;
    std::filesystem::rename(out.temp, out.path, ec);
    if (ec) {
      ok = false;
      err = ec.value();
    }
  }
  if (!ok) {
    error = "writing " + out.path + " failed: " + std::strerror(err);
    if (!out.temp.empty()) std::remove(out.temp.c_str());
  }
  forget(out);
  return ok;
}

void abandonOutput(OutputFile& out) {
  if (out.file) std::fclose(out.file);
  out.file = nullptr;
  if (!out.temp.empty()) std::remove(out.temp.c_str());
  forget(out);
}

#ifndef _WIN32
namespace {
sigset_t heldFrom;  // the mask before a SignalsHeld
}

SignalsHeld::SignalsHeld() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &heldFrom);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &heldFrom, nullptr); }
#else
SignalsHeld::SignalsHeld() {}
SignalsHeld::~SignalsHeld() {}
#endif

void keepStandardStreamsApart() {
#ifndef _WIN32
  // open takes the lowest free descriptor: the closed stream's own.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY | O_NOCTTY);
#endif
}

bool sameName(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  auto entry = [](const std::string& p) {
    std::error_code ec;
    fs::path whole = fs::absolute(fs::path(p), ec).lexically_normal();
    if (ec) return fs::path(p).lexically_normal();
    // Links are followed to the file written, the last one too.
    fs::path real = fs::weakly_canonical(whole, ec);
    return ec ? whole : real;
  };
  return entry(a) == entry(b);
}

void removeUnfinishedOnSignal() {
#ifdef SIGPIPE
  // A reader that goes away makes the next write fail, which is reported
  // and cleaned up like any failed write; the signal would end the process
  // with the truth file's unfinished copy left behind.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  // Likewise a file grown to the size limit.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  for (int sig : {SIGINT, SIGTERM
#ifdef SIGHUP
                  , SIGHUP
#endif
       }) {
    // A signal the program was started with ignored stays ignored.
    if (std::signal(sig, onSignal) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
}

}  // namespace scangen
