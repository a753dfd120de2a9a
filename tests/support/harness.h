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
};

struct RunResult {
  std::string out;   // standard output; on a terminal, both streams as shown
  std::string err;   // standard error (empty on a terminal)
  int status = -1;   // exit status, or 128 + signal number
  bool listingExists = false;
  std::string listing;
};

RunResult runScanlist(const RunSpec& job);

// Runs the recording generator with the given arguments; returns the file's bytes.
std::string generateRecording(const std::vector<std::string>& args);

// Runs another built program with arguments in a directory, standard input
// empty; as user nobody when asked and started as root.
struct ProgramResult {
  int status = -1;
  std::string out, err;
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
