// Runs the built program as a user does: in a fresh working directory with
// fixture files, standard input from given bytes, standard output and error
// redirected to files or on a pseudo-terminal in raw mode, and gives back
// everything it produced.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunSpec {
  std::string input;                                        // standard input bytes
  std::vector<std::pair<std::string, std::string>> files;   // fixtures: name, bytes
  bool terminal = false;   // stdout and stderr on one pseudo-terminal
  std::function<void(const std::string& dir)> setup;        // more preparation
  // Interrupt: send `signal` once "scanlist.out" holds at least this many bytes.
  int signal = 0;
  long long signalAtListingBytes = 0;
  int signalAfterMs = 0;     // or this long after the start
  bool signalOnListingChange = false;  // or as soon as "scanlist.out" is modified
  std::string stdinPath;     // read standard input from this path instead
  bool closeStdout = false;  // start with standard output closed
  bool closeStdin = false;   // start with standard input closed
  std::string stdoutPath;    // write standard output to this path instead (out stays empty)
  std::string stderrPath;    // write standard error to this path instead (err stays empty)
  bool stdoutReaderGone = false;  // standard output a pipe whose reader has closed it
  // Run as user nobody when started as root, so that file modes bind; the
  // working directory is then opened to everyone.
  bool unprivileged = false;
  std::vector<std::string> envExtra;
  // Signals the program starts with ignored, as under nohup.
  std::vector<int> ignoredSignals;
  // Standard output a pipe of this many bytes that nobody reads while the
  // program runs; what it holds at the end is `out`.
  int unreadPipeBytes = 0;
  // Run here (an existing directory, kept) instead of a fresh one.
  std::string workDir;
  // Called with the process id instead of sending `signal`, once the
  // conditions for it hold.
  std::function<void(int pid)> action;
  // Standard input: `before`, then `count` copies of `fill`, then `after`,
  // fed through a pipe so that it needs no room anywhere.
  struct Long {
    std::string before;
    char fill = 0;
    long long count = 0;
    std::string after;
  };
  Long longInput;
  // A run still going after this long is killed (status 128 + SIGKILL).
  int limitMs = 60000;
};

struct RunResult {
  std::string out;   // standard output; on a terminal, both streams as shown
  std::string err;   // standard error (empty on a terminal)
  int status = -1;   // exit status, or 128 + signal number
  bool listingExists = false;
  std::string listing;
  long maxRssKb = 0;  // the program's peak resident memory
};

RunResult runScanlist(const RunSpec& job);

// Stops a process with SIGSTOP and returns once it has stopped (or after 5
// s): kill returns before it has, and a run still going on would change
// what the caller looks at next.
void stopAndWait(int pid);

// Runs the recording generator with the given arguments; returns the file's bytes.
std::string generateRecording(const std::vector<std::string>& args);

// Runs another built program with arguments in a directory, standard input
// empty; as user nobody when asked and started as root.
struct ProgramResult {
  int status = -1;
  std::string out, err;
  long maxRssKb = 0;  // the program's peak resident memory
};
ProgramResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& dir, bool unprivileged = false);

// A fresh temporary directory (removed by removeTree).
std::string makeTempDir();
void removeTree(const std::string& dir);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Shows CR, LF and other control bytes, for readable failure messages.
std::string visible(const std::string& s);

// Runs `body` in a child process that has a mount namespace of its own, so
// that it may mount a small or read-only file system for one run, and gives
// back its result.  False, with nothing run, where the system allows no such
// namespace (not root, or namespaces switched off).
bool runWithOwnMounts(const std::function<RunResult()>& body, RunResult& result);

// `bytes` compressed by a command of the system ("zstd -q -c", "gzip -c",
// "xz -c", with options as wanted), which reads standard input and writes
// standard output.
std::string compressWith(const std::string& command, const std::string& bytes);
