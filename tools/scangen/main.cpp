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
#include "recording.h"
#include "sink.h"

#ifndef SCANLIST_VERSION
#define SCANLIST_VERSION "unknown"
#endif

int main(int argc, char** argv) {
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
      std::fprintf(stderr, "scangen: %s; usage: scangen -o FILE [options], see scangen --help\n",
                   error.c_str());
      return 2;
    case scangen::ParseStatus::Run:
      break;
  }

  if (!opts.truth.empty() && !scangen::truthAvailable()) {
    std::fprintf(stderr, "scangen: this build has no --truth (it needs nlohmann-json)\n");
    return 2;
  }
  const bool toStdout = opts.output == "-";
#ifdef _WIN32
  // A recording is bytes: no CR may be added before its LF bytes.
  if (toStdout) _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::FILE* f = toStdout ? stdout : std::fopen(opts.output.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "scangen: cannot open %s: %s\n", opts.output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // The truth file is replaced only where it is a file or nothing, and
  // never by the recording itself.
  scangen::Truth truth;
  std::FILE* truthFile = nullptr;
  if (!opts.truth.empty()) {
    std::error_code ec;
    auto status = std::filesystem::status(opts.truth, ec);
    bool sameAsOutput = !toStdout && opts.truth == opts.output;
    if (sameAsOutput || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
      std::fprintf(stderr, "scangen: %s: %s\n", opts.truth.c_str(),
                   sameAsOutput ? "the truth file cannot be the recording" : "not a regular file");
      if (!toStdout) std::fclose(f);
      return 1;
    }
    // The same bytes on every system: no CR before a line end.
    truthFile = std::fopen(opts.truth.c_str(), "wb");
    if (!truthFile) {
      std::fprintf(stderr, "scangen: cannot open %s: %s\n", opts.truth.c_str(), std::strerror(errno));
      if (!toStdout) std::fclose(f);
      return 1;
    }
    scangen::beginTruth(truth, truthFile);
  }
  scangen::ByteSink sink = scangen::makeSink(f, opts.cut ? opts.cutBytes : UINT64_MAX);
  scangen::writeRecording(opts, sink, truth);
  if (truthFile) {
    bool truthOk = scangen::endTruth(truth);
    if (std::fclose(truthFile) != 0) truthOk = false;
    if (!truthOk) {
      std::fprintf(stderr, "scangen: writing %s failed\n", opts.truth.c_str());
      flushSink(sink);
      if (!toStdout) std::fclose(f);
      return 1;
    }
  }
  bool ok = scangen::flushSink(sink);
  int savedErrno = errno;
  if (!toStdout && std::fclose(f) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    std::fprintf(stderr, "scangen: writing %s failed: %s\n",
                 toStdout ? "standard output" : opts.output.c_str(), std::strerror(savedErrno));
    return 1;
  }
  return 0;
}
