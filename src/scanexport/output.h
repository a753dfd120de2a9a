// Where the export goes: standard output, or a file that appears under its
// name only when the export is whole.  The lines go to a new file beside
// it, which is renamed over the name at the end and removed on a failure or
// an interrupt; an existing path is replaced only when it is a regular file.
// A symbolic link is followed: the file it leads to is replaced, the link
// stays.
#pragma once

#include <string>

namespace scanexport {

struct Output {
  bool toStdout = false;
  std::string path;  // as given
  std::string target;  // the file replaced: the path, or where its links lead
  std::string temp;  // the file being written, beside it
  int fd = -1;
};

// Opens "-" (standard output) or a file path; false with a message (which
// does not repeat the path) when the path cannot be written.  `recording`
// is the input, which is never replaced.
bool openOutput(Output& out, const std::string& path, const std::string& recording, std::string& error);
// Puts the whole export under its name; false with a message.
bool finishOutput(Output& out, std::string& error);
// Removes what was written, leaving the path as it was.
void abandonOutput(Output& out);

// An interrupt removes the file being written and ends the process with
// 128 + the signal's number.
void removeOnInterrupt();

}  // namespace scanexport
