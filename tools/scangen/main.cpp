// scangen: writes synthetic scanner recordings for tests, demos, benchmarks
// and anyone who needs such files for their own pipeline.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "options.h"
#include "output_file.h"
#include "recording.h"
#include "shown.h"
#include "sink.h"

#ifndef SCANLIST_VERSION
#define SCANLIST_VERSION "unknown"
#endif

namespace {

// One line on standard error, whatever bytes the names in it hold.
void complain(const std::string& message) {
  std::fprintf(stderr, "scangen: %s\n", scangen::shown(message).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  scangen::keepStandardStreamsApart();
  scangen::Options opts;
  std::string error;
  switch (scangen::parseOptions(argc, argv, opts, error)) {
    case scangen::ParseStatus::Help:
      std::fputs(scangen::usageText(), stdout);
      return 0;
    case scangen::ParseStatus::Version:
      std::fputs("scangen " SCANLIST_VERSION "\n", stdout);
      return 0;
    case scangen::ParseStatus::Error:
      complain(error + "; usage: scangen -o FILE [options], see scangen --help");
      return 2;
    case scangen::ParseStatus::Run:
      break;
  }

  if (!opts.truth.empty() && !scangen::truthAvailable()) {
    complain("this build has no --truth (it needs nlohmann-json)");
    return 2;
  }
  const bool toStdout = opts.output == "-";
#ifdef _WIN32
  // A recording is bytes: no CR may be added before its LF bytes.
  if (toStdout) _setmode(_fileno(stdout), _O_BINARY);
#endif
  scangen::removeUnfinishedOnSignal();
  scangen::OutputFile out;
  if (toStdout) {
    out.file = stdout;
    out.path = "standard output";
  } else if (!scangen::openOutput(opts.output, out, error)) {
    complain(error);
    return 1;
  }
  // The truth file is replaced only where it is a file or nothing, and
  // never by the recording itself.
  scangen::Truth truth;
  scangen::OutputFile truthOut;
  if (!opts.truth.empty()) {
    std::error_code ec;
    auto status = std::filesystem::status(opts.truth, ec);
    bool sameAsOutput = !toStdout && scangen::sameName(opts.truth, opts.output);
    if (sameAsOutput || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
      complain(opts.truth + (sameAsOutput ? ": the truth file cannot be the recording" : ": not a regular file"));
      if (!toStdout) scangen::abandonOutput(out);
      return 1;
    }
    // The same bytes on every system: no CR before a line end.
    if (!scangen::openOutput(opts.truth, truthOut, error)) {
      complain(error);
      if (!toStdout) scangen::abandonOutput(out);
      return 1;
    }
    scangen::beginTruth(truth, truthOut.file);
  }
  scangen::ByteSink sink = scangen::makeSink(out.file, opts.cut ? opts.cutBytes : UINT64_MAX);
  scangen::writeRecording(opts, sink, truth);
  bool ok = scangen::flushSink(sink);
  int savedErrno = errno;
  if (toStdout) {
    if (!ok) {
      complain(std::string("writing standard output failed: ") + std::strerror(savedErrno));
      if (truthOut.file) scangen::abandonOutput(truthOut);
      return 1;
    }
  } else if (!ok) {
    complain("writing " + opts.output + " failed: " + std::strerror(savedErrno));
    scangen::abandonOutput(out);
    if (truthOut.file) scangen::abandonOutput(truthOut);
    return 1;
  }
  // The truth names what the recording holds: both get their names, or
  // neither does.
  if (truthOut.file) {
    bool truthOk = scangen::endTruth(truth);
    if (!truthOk) {
      complain("writing " + opts.truth + " failed: " + std::strerror(truth.err));
      scangen::abandonOutput(truthOut);
      if (!toStdout) scangen::abandonOutput(out);
      return 1;
    }
  }
  scangen::SignalsHeld held;  // never a new recording beside the former truth
  if (!toStdout && !scangen::commitOutput(out, error)) {
    complain(error);
    if (truthOut.file) scangen::abandonOutput(truthOut);
    return 1;
  }
  if (truthOut.file && !scangen::commitOutput(truthOut, error)) {
    complain(error);
    return 1;
  }
  return 0;
}
