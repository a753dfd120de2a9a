/*
 * Sends the export to standard output, or to a new ".NAME.N.part" file beside the target.
 * finishOutput renames that file over the target; abandonOutput removes it. interruptTemp, shared
 * with the signal handler, names the part file while one exists. It is changed only while
 * interrupts are held, so the handler sees either both the file and its name or neither. Calls go
 * openOutput, writes to fd, then finishOutput, or abandonOutput on a failure.
 */
#include "output.h"

#include <cerrno>
#include <string_view>

#include "platform.h"

namespace scanexport {

namespace {

// The file the interrupt handler removes; null when there is none.
const char* volatile interruptTemp = nullptr;

// As a signal handler it only reads the volatile pointer, removes the file and writes without
// buffering. Message lengths drop the terminating zero; signal 2, for example, exits with 130.
void onInterrupt(int signal) {
  static const char kPlain[] = "scanexport: interrupted\n";
  static const char kRemoved[] = "scanexport: interrupted; the output file is left as it was\n";
  const char* temp = interruptTemp;
  if (temp) plat::removeFile(temp);
  if (temp)
    plat::writeWithoutWaiting(2, kRemoved, sizeof kRemoved - 1);
  else
    plat::writeWithoutWaiting(2, kPlain, sizeof kPlain - 1);
  plat::exitFromSignal(128 + signal);
}

std::string systemText(int err) { return plat::errorText(err); }

// ".NAME.N.part" in the directory of the path.
std::string tempBeside(const std::string& path, int n) {
  std::size_t slash = path.find_last_of('/');
#ifdef _WIN32
  // On Windows a backslash or drive colon after the last '/' also ends the directory part.
  std::size_t back = path.find_last_of("\\:");
  if (back != std::string::npos && (slash == std::string::npos || back > slash)) slash = back;
#endif
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // For example, "out/data.csv" with n 1 gives "out/.data.csv.1.part".
  return dir + "." + base + "." + std::to_string(n) + ".part";
}

}  // namespace

void removeOnInterrupt() { plat::onInterrupt(onInterrupt); }

bool openOutput(Output& out, const std::string& path, const std::string& recording, std::string& error) {
  out = Output{};
  out.path = path;
  if (path == "-") {
    out.toStdout = true;
    out.fd = 1;
    return true;
  }
  char linked[4096];
  // A negative result is an error number, and -ENOENT means a link leading nowhere. Zero means no
  // link, so the path itself is the target; a positive value is the target's length.
  int64_t length = plat::linkTarget(path.c_str(), linked, sizeof linked);
  if (length < 0) {
    error = length == -ENOENT ? "a symbolic link to nothing, so it is not followed; give the file's own name"
                              : "cannot follow the link: " + systemText(static_cast<int>(-length));
    return false;
  }
  out.target = length > 0 ? std::string(linked, static_cast<std::size_t>(length)) : path;
  plat::PathInfo info = plat::examine(out.target.c_str());
  if (info.type == plat::PathType::Directory) {
    error = "a directory; give a file name";
    return false;
  }
  if (info.type == plat::PathType::Other) {
    error = "not a regular file, so it is not replaced; write to standard output with -o - instead";
    return false;
  }
  if (info.type == plat::PathType::Missing && info.err != ENOENT) {
    error = "cannot examine it: " + systemText(info.err);
    return false;
  }
  // Compared by file identity, not by name, so a second name for the recording is caught too.
  if (info.type == plat::PathType::Regular && plat::sameFile(out.target.c_str(), recording.c_str())) {
    error = "this is the recording itself; give another output name";
    return false;
  }
  // The interrupt handler must not see a name without its file, nor a file
  // without its name.
  plat::holdInterrupts();
  int fd = -EEXIST;
  // Names are tried while creation reports the name taken, up to 1000 of them; any other failure
  // stops at once.
  for (int n = 1; fd == -EEXIST && n <= 1000; ++n) {
    out.temp = tempBeside(out.target, n);
    fd = plat::createNew(out.temp.c_str());
  }
  // The handler holds a pointer into out.temp, so out.temp must not change while interruptTemp is
  // set; every path clears the pointer before clearing the string.
  if (fd >= 0) interruptTemp = out.temp.c_str();
  plat::releaseInterrupts();
  if (fd < 0) {
    error = "cannot create a file beside it (" + out.temp + "): " + systemText(-fd);
    out.temp.clear();
    return false;
  }
  out.fd = fd;
  return true;
}

bool finishOutput(Output& out, std::string& error) {
  if (out.toStdout) return true;
  plat::closeFile(out.fd);
  out.fd = -1;
  plat::holdInterrupts();
  // The rename happens with interrupts held, so the handler cannot remove a file that is already
  // under its final name.
  int rc = plat::replaceFile(out.temp.c_str(), out.target.c_str());
  if (rc == 0) {
    // The export is whole under its name: interrupts stay held to the end,
    // so that none reports it lost.
    interruptTemp = nullptr;
    out.temp.clear();
    return true;
  }
  // Released before abandonOutput, which holds interrupts again around its own removal.
  plat::releaseInterrupts();
  error = "cannot put the export under this name: " + systemText(-rc);
  abandonOutput(out);
  return false;
}

void abandonOutput(Output& out) {
  if (out.toStdout) return;
  plat::closeFile(out.fd);
  out.fd = -1;
  // After a successful finish, temp is empty, so nothing under the target's name is removed.
  if (!out.temp.empty()) {
    plat::holdInterrupts();
    plat::removeFile(out.temp.c_str());
    interruptTemp = nullptr;
    plat::releaseInterrupts();
    out.temp.clear();
  }
}

}  // namespace scanexport
