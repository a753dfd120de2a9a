/*
 * Runs one export from a chosen layout to the sink. It checks the layout's record size and count,
 * checks a plain file's size against the blocks asked for, and then reads one scan block at a time
 * from the first scan. Each record is decoded and timed, then either filtered out by the time
 * range or written as a line. Failures end the run through ExportResult.error, while a cut-short
 * last block, wrong syncseq markers and an empty filtered result become notes.
 */
#include "export_run.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform.h"

namespace scanexport {

namespace {

constexpr double kMinutesToHours = 1.0 / 60.0;

// The start epoch in hours, as scanlist forms it from hr and min.
double startEpoch(const StartTime& s) {
  // Hours: hr 10 and min 30 give 10.5.
  double minutes = s.min * kMinutesToHours;
  return minutes + static_cast<double>(s.hr);
}

// from is inclusive and to exclusive, and each bound compares time of day or elapsed seconds by
// its own flag.
bool selected(const Options& o, double elapsed, double daysec) {
  // A NaN time is in no range.
  if (o.from.given && !((o.from.timeOfDay ? daysec : elapsed) >= o.from.seconds)) return false;
  if (o.to.given && !((o.to.timeOfDay ? daysec : elapsed) < o.to.seconds)) return false;
  return true;
}

std::string noBlock(int64_t scan, int64_t whole) {
  return "the recording has no scan block " + std::to_string(scan) + " (it has " + std::to_string(whole) +
         " whole ones)";
}

std::string endsInside(int64_t scan, int64_t last) {
  return "the recording ends inside scan block " + std::to_string(scan) + ", before the end of block " +
         std::to_string(last) + " (--scans FIRST:end exports up to its end)";
}

// A plain file's size tells at once whether the blocks asked for are there,
// so that a failure writes nothing, not even to standard output.  The same
// failure as the export would meet; "" when there is none.
std::string missingBlocks(const Options& o, const RecordingLayout& rl, const Recording& rec, int64_t blockBytes) {
  // A compressed recording's size is not known up front, so its missing blocks are found by the
  // read loop instead.
  if (rec.format != compressed::Format::None) return "";
  int64_t after = std::max<int64_t>(0, rec.fileSize - rl.firstBlock);
  int64_t whole = after / blockBytes;
  // The first block the file cannot hold whole, or the first one asked for if that is later. With
  // blocks of 100 bytes and 350 bytes after the header, whole is 3 and scan is 4, with bytes of it
  // present.
  int64_t scan = std::max<int64_t>(o.firstscan, whole + 1);
  bool somethingOf = after > (scan - 1) * blockBytes;  // some bytes of that block
  if (o.lastGiven && o.lastscan > whole) return somethingOf ? endsInside(scan, o.lastscan) : noBlock(scan, whole);
  if (!o.lastGiven && o.firstscan > whole && !somethingOf) return noBlock(scan, whole);
  return "";
}

std::string blockList(const std::vector<int64_t>& blocks, int64_t count) {
  std::string s;
  for (int64_t b : blocks) s += (s.empty() ? "" : ", ") + std::to_string(b);
  // At most five numbers are listed, and ", ..." marks any more that were counted.
  return count > static_cast<int64_t>(blocks.size()) ? s + ", ..." : s;
}

}  // namespace

ExportResult exportMeasurements(const Options& o, const RecordingLayout& rl, Recording& rec, LineWriter& w,
                                Sink& sink) {
  ExportResult r;
  const ScanLayout& l = rl.layout;
  if (l.nmeas <= 0) {
    r.error = "the header gives " + std::to_string(l.nmeas) + " measurements per scan block: nothing to export";
    return r;
  }
  if (l.nbytes != 8 && l.nbytes != 5) {
    r.error = "the header gives " + std::to_string(l.nbytes) +
              " bytes per measurement record; only records of 8 or 5 bytes can be read";
    return r;
  }
  bool timed = l.nbytes == 8;
  // A 2-byte syncseq marker followed by nmeas records: 100 records of 8 bytes make 802 bytes.
  std::size_t blockBytes = 2 + static_cast<std::size_t>(l.nbytes) * static_cast<std::size_t>(l.nmeas);
  r.error = missingBlocks(o, rl, rec, static_cast<int64_t>(blockBytes));
  if (!r.error.empty()) return r;
  // Blocks count from 1, so firstscan 1 starts at firstBlock itself.
  int64_t firstOffset = rl.firstBlock + (int64_t{o.firstscan} - 1) * static_cast<int64_t>(blockBytes);
  startReading(rec, firstOffset, blockBytes);

  double t0 = startEpoch(o.start);
  TimeTracker tracker = makeTimeTracker(l.nmeas, t0, o.firstscan);
  bool filtered = o.from.given || o.to.given;

  if (o.headerLine) {
    std::string head = headerLine(w);
    char* p = reserve(sink, head.size());
    commit(sink, std::copy(head.begin(), head.end(), p));
  }

  int64_t wrongSyncseq = 0;
  std::vector<int64_t> wrongBlocks;
  int32_t expected = expectedSyncseq(l);
  // Without a last block the loop runs until the recording ends.
  for (int64_t scan = o.firstscan; !o.lastGiven || scan <= o.lastscan; ++scan) {
    std::size_t got;
    const unsigned char* b = take(rec, blockBytes, got);
    if (!rec.error.empty()) {
      r.error = rec.error;
      return r;
    }
    int32_t records = l.nmeas;
    if (got < blockBytes) {
      // The end of the file: the whole records of a block cut short are
      // exported, as the listing has them.
      if (got == 0 && scan > o.firstscan && !o.lastGiven) break;
      // Whole records after the marker: 20 bytes of 8-byte records give 2 records, with 2 bytes
      // left for the note.
      records = got >= 2 ? static_cast<int32_t>((got - 2) / static_cast<std::size_t>(l.nbytes)) : 0;
      if (got == 0) {
        // The end was reached: the bytes loaded are all there are.
        int64_t bytes = rec.format == compressed::Format::None ? rec.fileSize : rec.offset;
        // For a compressed recording, the offset the reading reached is taken as the size.
        r.error = noBlock(scan, std::max<int64_t>(0, bytes - rl.firstBlock) / static_cast<int64_t>(blockBytes));
        return r;
      }
      // With a last block given, a block cut short is an error rather than a partial export.
      if (o.lastGiven) {
        r.error = endsInside(scan, o.lastscan);
        return r;
      }
      r.notes.push_back("the recording ends inside scan block " + std::to_string(scan) + ": " +
                        std::to_string(records) + " of its " + std::to_string(l.nmeas) +
                        " records exported, " +
                        std::to_string(got < 2 ? got : (got - 2) % static_cast<std::size_t>(l.nbytes)) +
                        " bytes after them left out");
    }
    if (scan > INT32_MAX) {
      r.error = "more than 2147483647 scan blocks: no scan number fits";
      return r;
    }
    // A block too short to hold its marker is not checked; all wrong blocks are counted, but only
    // the first five are kept for the note.
    if (got >= 2 && decodeSyncseq(b) != expected) {
      if (wrongBlocks.size() < 5) wrongBlocks.push_back(scan);
      ++wrongSyncseq;
    }
    const unsigned char* rec8 = b + 2;
    for (int32_t i = 1; i <= records; ++i, rec8 += l.nbytes) {
      Measurement m;
      decodeMeasurement(rec8, timed, l, m);
      // Every record is timed, even one the range then drops, so the tracker sees the records in
      // order.
      TimedMeasurement t = timeMeasurement(tracker, i, scan == o.firstscan, m.traw);
      double elapsed = t.tacc + static_cast<double>(t.nsec);
      double daysec = o.start.seconds + elapsed;
      if (filtered && !selected(o, elapsed, daysec)) continue;
      // Room for the longest line is reserved, and commit takes the end that writeLine returns.
      char* p = reserve(sink, w.longestLine);
      commit(sink, writeLine(w, l, LineValues{scan, i, m, t, elapsed, daysec}, p));
      ++r.lines;
    }
    if (sink.err) break;
    // A short block is always the last one read.
    if (records < l.nmeas) break;
  }
  // Flushed before err is checked, so a failure in the final write is reported too.
  flushSink(sink);
  if (sink.err) {
    r.error = std::string("write failed: ") + plat::errorText(sink.err);
    if (sink.tookBackCutLine) r.error += "; the line it cut short was taken back";
    r.outputFailed = true;
    return r;
  }
  if (wrongSyncseq > 0)
    r.notes.push_back(std::to_string(wrongSyncseq) + " scan blocks with a wrong syncseq (" +
                      blockList(wrongBlocks, wrongSyncseq) + "); exported all the same, as scanlist converts them");
  if (filtered && r.lines == 0)
    r.notes.push_back("no measurement lies in the time range asked for (--from-time, --to-time); the export is empty");
  r.ok = true;
  return r;
}

}  // namespace scanexport
