// scanexport: the measurements of a recording with their full-precision
// times, in the columns and format other tools want.  The bytes are decoded
// and timed by the conversion's own code; the listing is never read.
#include <string>
#include <string_view>

#include "export_run.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "report.h"

using namespace scanexport;

namespace {

// The one-line reminder that follows every usage error on standard error, both the parser's own
// errors and a rejected line-writer setup, each ending with exit status 2.
constexpr const char* kUsage = "usage: scanexport [options] RECORDING   (scanexport --help tells more)\n";

constexpr const char* kHelp =
    "usage: scanexport [options] RECORDING\n"
    "Writes one line per measurement of a scanner recording, with the times the\n"
    "conversion reconstructs at full precision, in the columns and format asked\n"
    "for.  Decoding and timing are scanlist's own; the answers its dialogue\n"
    "takes are options here.\n"
    "\n"
    "  --start HH:MM[:SS.s]   time of day the recording started; needed for thr,\n"
    "                         daysec and clock\n"
    "  --scans FIRST:LAST     scan blocks to export (default 1:end); FIRST:end\n"
    "                         exports to the end of the recording\n"
    "  --header yes|no|auto   whether the recording begins with the 47-byte header\n"
    "                         (default auto: judged from its bytes as scaninfo does)\n"
    "  --columns LIST         columns in order, comma-separated (default\n"
    "                         scan,index,range,byte,angle,nsec,time,thr):\n"
    "      scan     scan block number       index    measurement in its block\n"
    "      range    range (m)               angle    angle (degrees)\n"
    "      byte     the one-byte field      nsec     whole seconds counted\n"
    "      traw     timer time as recorded within its second (s)\n"
    "      time     accepted time within its second (s)\n"
    "      elapsed  seconds since the start time (nsec + time)\n"
    "      daysec   time of day (s)         clock    time of day, hh:mm:ss.ffffff\n"
    "      thr      time of day (hours), the listing's thr\n"
    "      file     the recording's name\n"
    "  --decimals N|COL=N,... fixed decimals, for every real column or by name\n"
    "                         (default: the shortest text that reads back exactly;\n"
    "                         clock: 6)\n"
    "  --format csv|tsv|blank separator (default csv, quoted as RFC 4180 says)\n"
    "  --header-line          begin with a line of column names and units\n"
    "  --from-time T          only measurements at T or later; T is seconds since\n"
    "                         the start time, or a time of day HH:MM[:SS.s]\n"
    "  --to-time T            only measurements before T\n"
    "  -o, --output FILE      write to FILE (replaced only once the export is whole);\n"
    "                         - for standard output (the default)\n"
    "  --crlf                 CR LF line ends (default LF)\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 exported, 1 the recording or the output failed (nothing is\n"
    "left under the output name), 2 bad usage, 128+N interrupted by signal N.\n";

// Writes all of text to descriptor fd through plat::writeAll; help and version go to 1, messages
// and warnings to 2.
void put(int fd, const std::string& text) { plat::writeAll(fd, text.data(), text.size()); }

// Names in messages pass through scaninfo's escapedName, so a recording or output name reads the
// same way in both tools.
std::string named(const std::string& name) { return scaninfo::escapedName(name); }

// One line, "scanexport: NAME: message", on standard error; the 1 it returns is the exit status of
// a failed recording or output.
int fail(const std::string& name, const std::string& message) {
  put(2, "scanexport: " + named(name) + ": " + message + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The three platform settings come before the command line is read, so they hold on every path,
  // help, version and usage errors included.
  plat::keepStandardStreamsApart();
  plat::ignoreWriteSignals();
  plat::setFloatingPoint();
  Parsed parsed = parseCommandLine(argc, argv);
  switch (parsed.outcome) {
    case ParseOutcome::Help:
      put(1, kHelp);
      return 0;
    case ParseOutcome::Version:
      put(1, std::string("scanexport ") + SCANLIST_VERSION + "\n");
      return 0;
    case ParseOutcome::UsageError:
      put(2, "scanexport: " + named(parsed.error) + "\n" + kUsage);
      return 2;
    case ParseOutcome::Run:
      break;
  }
  const Options& o = parsed.options;
  std::string error;
  LineWriter writer;
  // The line writer is built from the options before the recording is opened, so a bad column or
  // decimals request ends as a usage error with status 2 and no file opened.
  if (!makeLineWriter(writer, o, error)) {
    put(2, "scanexport: " + named(o.recording) + ": " + error + "\n" + kUsage);
    return 2;
  }

  Recording rec;
  // notes starts with one empty slot for openRecording to fill; an empty note is dropped so that
  // only real warnings remain, and chooseLayout may add more.
  std::vector<std::string> notes(1);
  if (!openRecording(rec, o.recording, error, notes[0])) return fail(o.recording, error);
  if (notes[0].empty()) notes.clear();
  RecordingLayout layout;
  if (!chooseLayout(o, rec, layout, notes, error)) return fail(o.recording, error);

  // Called only after the recording is open and its layout chosen, right before the output is
  // opened.
  removeOnInterrupt();
  Output out;
  if (!openOutput(out, o.output, o.recording, error)) return fail(o.output, error);
  Sink sink;
  // The sink is sized from the writer's longest possible line.
  openSink(sink, out.fd, writer.longestLine);
  ExportResult result = exportMeasurements(o, layout, rec, writer, sink);
  // The recording is closed before any warning is printed; warnings from opening and layout come
  // first, then the export's own, each marked "warning:".
  closeRecording(rec);
  for (const std::string& n : notes) put(2, "scanexport: " + named(o.recording) + ": warning: " + n + "\n");
  for (const std::string& n : result.notes) put(2, "scanexport: " + named(o.recording) + ": warning: " + n + "\n");
  // On failure the output is abandoned and the message names whichever side failed: the output
  // ("standard output" when writing there) or the recording. For a named output it adds that the
  // file is left as it was.
  if (!result.ok) {
    abandonOutput(out);
    const std::string& who = result.outputFailed ? (out.toStdout ? std::string("standard output") : o.output)
                                                 : o.recording;
    std::string left = out.toStdout ? "" : "; " + named(o.output) + " is left as it was";
    return fail(who, result.error + left);
  }
  // Finishing can still fail after a whole export; that too is status 1, named after the output.
  if (!finishOutput(out, error)) return fail(o.output, error);
  return 0;
}
