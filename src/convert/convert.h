// Scan-file conversion: the run from dialogue to summary, the header, the
// scan blocks and measurement records, the reconstruction of measurement
// times, and the listing lines with the central-point report.
#pragma once

#include <cstdint>

#include "decode.h"
#include "line_renderer.h"
#include "recordio.h"
#include "time_tracker.h"

// The listing's line layout, shared by the listing file and the console's
// central points.
inline constexpr CompiledLayout kListingLayout = compileLayout("I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7");
using ListingRenderer = LineRenderer<kListingLayout>;

// ---------------------------------------------------------------- header

// Reads the 47-byte header at irec (1), reports it and leaves irec at 48;
// the layout it gives.  A header cut short stops the run.
ScanLayout readhdr(ScanFile& file, int64_t& irec);

// ---------------------------------------------------------------- blocks

void checkSyncseq(ScanFile& file, const ScanLayout& layout, int64_t& irec);
// The bytes of any record, read one by one into b (room for 8); false at
// the end of the file inside an 8-byte record (irec unchanged).
bool readRecordBytes(ScanFile& file, const ScanLayout& layout, int64_t& irec, unsigned char* b);
// The next record, decoded.  Nearly every record of 8 bytes is decoded
// straight from the read window: the same bytes, without reading them one by
// one.
inline bool readMeasurement(ScanFile& file, const ScanLayout& layout, int64_t& irec,
                            Measurement& m) {
  bool timed = layout.nbytes == 8;
  const unsigned char* b = timed ? windowSpan(file, irec, 8) : nullptr;
  unsigned char bytes[8];
  if (b) {
    irec += 8;
  } else {
    if (!readRecordBytes(file, layout, irec, bytes)) return false;
    b = bytes;
  }
  decodeMeasurement(b, timed, layout, m);
  return true;
}

// ---------------------------------------------------------------- listing

struct CentralPoint {
  double lastcentral = 0;
};

// Writes listing lines for one run.  Within a run every field but thr takes
// few distinct values, each a function of a key (a raw count, since the
// units are fixed, or the value itself), so each keeps the texts it has
// rendered; thr grows steadily, and its text is advanced.
//
// Slots of each memo: every key the usual layout gives has its own (16-bit
// range counts, a second of 1e-5 s timer counts, 256 byte values, blocks of
// up to 256 measurements, angle counts of a scan's sweep, which spans far
// fewer than the 16384 counts that would share a slot); scan number and
// whole seconds change once per block or second, and two slots serve them.
// The tables make the writer about 3.4 MB, all of it touched only by a
// recording of random bytes: the run keeps its one writer in static storage
// (see run.cpp), anything else on the heap.
struct ListingWriter {
  using R = ListingRenderer;
  ListingFile* file;  // null: no listing asked for
  R::Memo<0, 2> scanno;
  R::Memo<1, 256> index;
  R::Memo<2, 1 << 16> range;
  R::Memo<3, 256> byte;
  R::Memo<4, 1 << 14> angle;
  R::Memo<5, 2> nsec;
  R::Memo<6, 1 << 17> time;
  R::RunningField<7> thr;
  // The units the range, angle and time texts were made with, once a run
  // has set them.
  bool hasUnits = false;
  double urange = 0, uangle = 0, utimer = 0;

  constexpr explicit ListingWriter(ListingFile* file) : file(file) {}
};

// Readies the writer for a run: its listing file (null: none) and the
// layout's units, which the range, angle and time texts are made with.  A
// process may convert more than once (the fuzzers do), so texts kept for
// other units are dropped.
void startListingWriter(ListingWriter& w, ListingFile* file, const ScanLayout& layout);

// The listing line of measurement i of block scanno, timed as t, traw as its
// time; to the listing file, when there is one.  Inline: the scan loop calls
// it for every measurement.
inline void writeListingLine(ListingWriter& w, const ScanLayout& layout, int32_t scanno, int32_t i,
                             const Measurement& m, const TimedMeasurement& t) {
  if (!w.file) return;
  char* line = reserveLine(*w.file, ListingRenderer::kWidth);
  auto self = [](int32_t v) { return static_cast<uint32_t>(v); };
  MeasurementKeys k = keysOf(m);
  // Range and angle are scaled only when their text is rendered.
  auto range = [&] { return rangeOf(layout, m); };
  auto angle = [&] { return angleOf(layout, m); };
  ListingRenderer::render(line, memoised(scanno, w.scanno, self(scanno)), memoised(i, w.index, self(i)),
                          memoised(range, w.range, k.range),
                          memoised(m.ibyte, w.byte, static_cast<uint8_t>(m.ibyte)),
                          memoised(angle, w.angle, k.angle), memoised(t.nsec, w.nsec, self(t.nsec)),
                          memoised(m.traw, w.time, k.timer), running(t.thr, w.thr));
  commitLine(*w.file, ListingRenderer::kWidth);
}
// The central point's line on the console: the listing's line with tacc as
// its time.
void writeCentralPoint(const ScanLayout& layout, int32_t scanno, int32_t i, const Measurement& m,
                       const TimedMeasurement& t);
// Echoes the line of measurement 105 about every 2 min: when its thr is
// more than the single-precision 0.0333333 hours past the last one echoed
// (a NaN difference is not).
inline void echoCentralPoint(CentralPoint& state, const ScanLayout& layout, int32_t scanno, int32_t i,
                             const Measurement& m, const TimedMeasurement& t) {
  constexpr double kCentralSpacing = static_cast<double>(0.0333333f);
  constexpr int32_t kCentralIndex = 105;
  if (i != kCentralIndex) return;
  double since = t.thr - state.lastcentral;
  if (!(since > kCentralSpacing)) return;
  state.lastcentral = t.thr;
  writeCentralPoint(layout, scanno, i, m, t);
}

// ---------------------------------------------------------------- run

// The whole run, from the first prompt to the end; does not return.
[[noreturn]] void runScanlist();
