// Where a recording (or the truth file) goes.  A regular file or a free name
// is written beside its name and renamed over it only when whole, so a full
// disk or an interrupt leaves the former file, never half a recording under
// its name.  A FIFO or a terminal is written directly; a directory, a block
// device or a socket is refused.  A symbolic link is followed to the file it
// leads to, and stays; a link to nothing is refused.
#pragma once

#include <cstdio>
#include <string>

namespace scangen {

struct OutputFile {
  std::FILE* file = nullptr;
  std::string path;   // the name the user gave
  std::string temp;   // written here first; empty when written directly
};

// Opens path for writing; false with a message in error when it cannot be.
bool openOutput(const std::string& path, OutputFile& out, std::string& error);

// Closes the file and gives it its name; false with a message when a write
// or the rename failed, and then nothing is left but the former file.
bool commitOutput(OutputFile& out, std::string& error);

// Closes the file and removes what was written beside the name.
void abandonOutput(OutputFile& out);

// From now on SIGINT, SIGTERM and SIGHUP remove the files still being
// written beside their names before the program ends as the signal says; a
// reader that goes away is a failed write, not a signal.
void removeUnfinishedOnSignal();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a step that
// must not be cut in two (a file made and noted for removal, the recording
// and its truth renamed) is done whole; a signal that came meanwhile arrives
// when it ends.  One at a time.
struct SignalsHeld {
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// A standard stream the process was started without (closed) is taken by an
// opening that cannot be written, so that no file opened later becomes it:
// the recording for standard output goes nowhere rather than into the truth
// file, and fails as it would have.
void keepStandardStreamsApart();

// Whether two paths end as one name in one directory, however they are
// spelt ("r.bin", "./r.bin", "d/../r.bin", a link to it): the later rename
// would replace the earlier file.
bool sameName(const std::string& a, const std::string& b);

}  // namespace scangen
