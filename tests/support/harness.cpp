/*
 * Runs the scanlist binary in a child process with controlled input, output, terminal, signals and
 * privileges, then collects its exit status, output, peak memory and the scanlist.out file it
 * leaves in its working directory. runScanlist prepares a directory, writes the job's files and
 * forks the program with descriptors chosen by the spec. It then polls the child until it exits,
 * firing one signal or action once conditions on the listing file and elapsed time hold, and
 * killing it past the time limit. Helpers create and remove temporary trees, read and write whole
 * files, and escape bytes for display. Other entry points run the generator, an arbitrary program,
 * a body inside a private mount namespace, or a shell compression command, each passing results
 * back through files.
 */
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

std::string makeTempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, giving /tmp/scanlist-test-XXXXXX, whose six X's mkdtemp
  // replaces.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/scanlist-test-XXXXXX";
  // mkdtemp rewrites the template in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

void removeTree(const std::string& dir) {
  // FTW_DEPTH visits children before their directory, so each directory is already emptied when
  // removed. FTW_PHYS keeps symlinks from being followed out of the tree. 16 caps the descriptors
  // nftw holds open.
  nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
    chmod(p, 0700);
    // Whatever cannot be removed, the walk goes on with the rest.
    remove(p);
    return 0;
  }, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  // A missing or unreadable file yields an empty string, the same as an empty file.
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A failed or zero-length write ends the loop without raising, so the file can end up shorter
    // than bytes.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// Escapes control and non-ASCII bytes so output can be printed as text. A newline becomes \n plus
// a real line break, so lines stay apart. Byte 0x1b, for example, becomes \x1b.
std::string visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else if (c == '\f') out += "\\f";
    else if (c < 32 || c >= 127) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out;
}

static long long fileSize(const std::string& path) {
  struct stat st;
  // -1 for a missing file means a signalAtListingBytes of 0 still requires the listing to exist.
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Sends SIGSTOP, then checks /proc/<pid>/stat up to 5000 times at 1 ms intervals, about five
// seconds, until the state shows stopped, traced or zombie.
void stopAndWait(int pid) {
  kill(pid, SIGSTOP);
  for (int k = 0; k < 5000; ++k) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may contain ')' or spaces, so the last ')' is used and the state
    // letter sits two characters after it. An unreadable stat file, as for a vanished process,
    // also returns.
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'T' ||
        stat[paren + 2] == 't' || stat[paren + 2] == 'Z')
      return;
    usleep(1000);
  }
}

RunResult runScanlist(const RunSpec& job) {
  // A given workDir is used as is and kept. A fresh temporary directory is removed at the end.
  std::string dir = job.workDir.empty() ? makeTempDir() : job.workDir;
  for (auto& f : job.files) writeFile(dir + "/" + f.first, f.second);
  // setup runs after job.files are written, so it can change or add to them.
  if (job.setup) job.setup(dir);
  // Names of their own, for runs that share a directory.
  static int runCount = 0;
  // For example, pid 4242 on its third call gives "4242-3", so capture files of repeated runs in
  // one workDir don't collide.
  std::string tag = std::to_string(getpid()) + "-" + std::to_string(++runCount);
  std::string inPath = dir + "/.stdin-" + tag;
  std::string outPath = dir + "/.stdout-" + tag;
  std::string errPath = dir + "/.stderr-" + tag;
  writeFile(inPath, job.input);

  // A long standard input comes from a writer process through a pipe.
  int longIn = -1;
  pid_t writer = -1;
  // Streams count copies of fill between before and after in 64 KiB chunks, so a huge input is
  // never held in memory.
  if (job.longInput.count > 0) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe failed");
    writer = fork();
    if (writer == 0) {
      close(p[0]);
      // If scanlist closes its end early, the writer dies of SIGPIPE or exits on the failed write.
      signal(SIGPIPE, SIG_DFL);
      auto put = [&](const char* b, size_t n) {
        while (n > 0) {
          ssize_t w = write(p[1], b, n);
          if (w <= 0) _exit(0);
          b += w;
          n -= static_cast<size_t>(w);
        }
      };
      put(job.longInput.before.data(), job.longInput.before.size());
      std::string chunk(1 << 16, job.longInput.fill);
      for (long long left = job.longInput.count; left > 0;) {
        // For example, count 100000 writes 65536 bytes, then 34464.
        size_t k = left < static_cast<long long>(chunk.size()) ? static_cast<size_t>(left) : chunk.size();
        put(chunk.data(), k);
        left -= static_cast<long long>(k);
      }
      put(job.longInput.after.data(), job.longInput.after.size());
      _exit(0);
    }
    // Once the parent drops its write end, the writer's exit gives scanlist end of input.
    close(p[1]);
    longIn = p[0];
  }
  // Standard output into a small pipe that is read only after the run.
  int unreadOut = -1;
  int unreadIn = -1;
  if (job.unreadPipeBytes > 0) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe failed");
    // A small capacity makes scanlist block once the pipe is full, since nothing reads it until
    // the child exits. The kernel may round the size up.
    fcntl(p[0], F_SETPIPE_SZ, job.unreadPipeBytes);
    unreadIn = p[0];
    unreadOut = p[1];
  }

  int master = -1;
  int slave = -1;
  int pipeOut = -1;
  // With the read end closed at once, writes to stdout fail with EPIPE or raise SIGPIPE, which the
  // child restores to default.
  if (job.stdoutReaderGone) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe failed");
    close(p[0]);
    pipeOut = p[1];
  }
  // Lets the lowered uid enter and read the directory but not create files in it.
  if (job.unprivileged) chmod(dir.c_str(), 0755);
  if (job.terminal) {
    // Raw mode lets output bytes reach the master unchanged, without newline translation.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }

  const std::string listingPath = dir + "/scanlist.out";
  struct timespec listingTime {};
  // The mtime before the run lets the signal wait for the listing to change. It stays zero when no
  // listing exists, so any later file counts as a change.
  if (job.signalOnListingChange) {
    struct stat st;
    if (stat(listingPath.c_str(), &st) == 0) listingTime = st.st_mtim;
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open(job.stdinPath.empty() ? inPath.c_str() : job.stdinPath.c_str(), O_RDONLY);
    if (longIn >= 0) {
      close(in);
      in = longIn;
    }
    dup2(in, 0);
    close(in);
    if (unreadIn >= 0) close(unreadIn);
    if (job.closeStdin) close(0);
    if (job.terminal) {
      // A new session lets TIOCSCTTY make the pty slave the controlling terminal, so stdout and
      // stderr are a tty.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(slave);
      close(master);
    } else {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The target is opened without O_CREAT or O_TRUNC, so it must already exist and keeps its
      // contents.
      auto redirect = [](const std::string& path, int fd) {
        int other = open(path.c_str(), O_WRONLY);
        dup2(other, fd);
        close(other);
      };
      // Later dup2 calls win: the unread pipe overrides the closed-reader pipe, which overrides
      // stdoutPath.
      if (!job.stdoutPath.empty()) redirect(job.stdoutPath, out);
      if (!job.stderrPath.empty()) redirect(job.stderrPath, err);
      if (pipeOut >= 0) dup2(pipeOut, out);
      if (unreadOut >= 0) dup2(unreadOut, out);
      dup2(out, 1);
      dup2(err, 2);
      close(out);
      close(err);
    }
    if (pipeOut >= 0) close(pipeOut);
    if (unreadOut >= 0) close(unreadOut);
    if (job.closeStdout) close(1);
    // Ignored dispositions survive exec, so these are reset before ignoredSignals applies the
    // job's own.
    signal(SIGPIPE, SIG_DFL);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    for (int sig : job.ignoredSignals) signal(sig, SIG_IGN);
    for (const auto& e : job.envExtra) putenv(const_cast<char*>(e.c_str()));
    // Only root can switch users. Otherwise scanlist keeps the harness's user, and a failed switch
    // exits with 126.
    if (job.unprivileged && geteuid() == 0) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    }
    execl(SCANLIST_BINARY, "scanlist", static_cast<char*>(nullptr));
    _exit(127);
  }

  // The parent drops its copies of pipe ends the child now holds, so end of file and broken-pipe
  // conditions depend only on the child and the writer.
  if (pipeOut >= 0) close(pipeOut);
  if (longIn >= 0) close(longIn);
  if (unreadOut >= 0) close(unreadOut);
  RunResult r;
  bool signalled = false;
  struct timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  auto elapsedMs = [&] {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
  };
  auto modified = [&](const struct timespec& since) {
    struct stat st;
    if (stat(listingPath.c_str(), &st) != 0) return false;
    // Any difference in nanosecond mtime counts, including the listing's first creation.
    return st.st_mtim.tv_sec != since.tv_sec || st.st_mtim.tv_nsec != since.tv_nsec;
  };
  // A signal or action still to come: the loops below look more often.
  auto signalDue = [&] { return (job.signal || job.action) && !signalled; };
  auto maybeSignal = [&] {
    // Past limitMs, SIGKILL is sent on every pass until the loop sees the exit.
    if (elapsedMs() > job.limitMs) kill(pid, SIGKILL);
    // All conditions must hold together. The signalled flag makes the signal or action fire at
    // most once.
    if (signalDue() &&
        fileSize(listingPath) >= job.signalAtListingBytes &&
        elapsedMs() >= job.signalAfterMs &&
        (!job.signalOnListingChange || modified(listingTime))) {
      signalled = true;
      if (job.action)
        job.action(pid);
      else
        kill(pid, job.signal);
    }
  };
  int status = 0;
  struct rusage usage {};
  if (job.terminal) {
    close(slave);
    char buf[65536];
    for (;;) {
      struct pollfd p{master, POLLIN, 0};
      // Polls every 1 ms while a signal is due, otherwise every 20 ms.
      int ready = poll(&p, 1, signalDue() ? 1 : 20);
      maybeSignal();
      if (ready <= 0) {
        // Exit is checked only when no data is ready, so output keeps being read while it flows.
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
          // Drain what is left.
          ssize_t n;
          while ((n = read(master, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
          // -1 marks the child as already reaped, skipping the blocking wait below.
          pid = -1;
          break;
        }
        continue;
      }
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    close(master);
    if (pid > 0) wait4(pid, &status, 0, &usage);
  } else {
    for (;;) {
      pid_t w = wait4(pid, &status, WNOHANG, &usage);
      if (w == pid) break;
      maybeSignal();
      // Waiting to signal: look often, for a run may write its whole listing
      // in a few milliseconds; busy while waiting for the first change.
      bool waiting = signalDue();
      // While waiting for the listing to change, the loop spins without sleeping.
      if (!(job.signalOnListingChange && waiting)) usleep(waiting ? 200 : 1000);
    }
    r.out = readFile(outPath);
    r.err = readFile(errPath);
  }
  if (unreadIn >= 0) {
    // Stdout went to the pipe, so the out file is ignored. Non-blocking reads stop when the pipe
    // is empty instead of waiting.
    r.out.clear();
    fcntl(unreadIn, F_SETFL, O_NONBLOCK);
    char buf[65536];
    ssize_t n;
    while ((n = read(unreadIn, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(unreadIn);
  }
  if (writer > 0) {
    // The writer may still be blocked on a full pipe after scanlist exits, so it is killed and
    // reaped.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
  }
  r.maxRssKb = usage.ru_maxrss;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
  struct stat st;
  // lstat counts a symlink named scanlist.out as existing, but only a regular file is read.
  r.listingExists = lstat(listingPath.c_str(), &st) == 0;
  if (r.listingExists && S_ISREG(st.st_mode)) r.listing = readFile(listingPath);
  if (job.workDir.empty()) removeTree(dir);
  return r;
}

std::string generateRecording(const std::vector<std::string>& args) {
  std::string dir = makeTempDir();
  std::string path = dir + "/rec.bin";
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<const char*> argv{"scangen", "-o", path.c_str()};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    // Stdout is discarded; stderr still reaches the harness.
    dup2(devnull, 1);
    execv(SCANGEN_BINARY, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    removeTree(dir);
    throw std::runtime_error("scangen failed");
  }
  std::string bytes = readFile(path);
  removeTree(dir);
  return bytes;
}

ProgramResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& dir, bool unprivileged) {
  // Capture files are deleted after reading, leaving dir otherwise as the program left it.
  std::string outPath = dir + "/.program-stdout", errPath = dir + "/.program-stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (unprivileged && geteuid() == 0) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    }
    std::vector<const char*> argv{binary.c_str()};
    for (auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(binary.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  ProgramResult r;
  r.maxRssKb = usage.ru_maxrss;
  // A status that is neither an exit nor a signal gives 128.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  remove(outPath.c_str());
  remove(errPath.c_str());
  return r;
}

// The child gets its own mount namespace with recursive private propagation, so mounts made by
// body stay inside it. Results return through files because the child's memory isn't shared, and
// maxRssKb is not passed back. Exit 77 on failed setup returns false and leaves result untouched.
bool runWithOwnMounts(const std::function<RunResult()>& body, RunResult& result) {
  std::string back = makeTempDir();
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    RunResult r = body();
    writeFile(back + "/status", std::to_string(r.status));
    writeFile(back + "/out", r.out);
    writeFile(back + "/err", r.err);
    writeFile(back + "/listing", r.listing);
    writeFile(back + "/exists", r.listingExists ? "1" : "0");
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ran) {
    result.status = std::stoi(readFile(back + "/status"));
    result.out = readFile(back + "/out");
    result.err = readFile(back + "/err");
    result.listing = readFile(back + "/listing");
    result.listingExists = readFile(back + "/exists") == "1";
  }
  removeTree(back);
  return ran;
}

std::string compressWith(const std::string& command, const std::string& bytes) {
  std::string dir = makeTempDir();
  writeFile(dir + "/in", bytes);
  // Braces let a pipeline take the redirections as a whole. For example, "gzip -c" becomes { gzip
  // -c; } < '<dir>/in' > '<dir>/out', run by the shell.
  std::string line = "{ " + command + "; } < '" + dir + "/in' > '" + dir + "/out'";
  int status = std::system(line.c_str());
  std::string out = readFile(dir + "/out");
  removeTree(dir);
  // The status is checked after cleanup, so the directory is removed on failure too.
  if (status != 0) throw std::runtime_error("failed: " + line);
  return out;
}
