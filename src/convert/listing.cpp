// Listing lines and the central-point report.
//
// Speed: of the eight fields of a listing line, six take few distinct values
// within a run: the range, angle and timer time are a raw count times a unit
// fixed for the run, the byte field has 256 values, and the index runs over
// the block.  Their texts are kept by key.  Scan number and whole seconds
// change once per block or second: a memo of one text serves them.  thr
// differs on every line but its text changes only every dozen lines or so,
// and is advanced rather than rendered.
#include "convert.h"

namespace {

// The single-precision 0.0333333 hours, about two minutes.
constexpr double kCentralSpacing = static_cast<double>(0.0333333f);
constexpr int32_t kCentralIndex = 105;

// Slots of each memo: every key the usual layout can give has its own
// (16-bit range counts, angle steps below 10000, a second of 1e-5 s timer
// counts, 256 byte values, blocks of up to 256 measurements).
constexpr uint32_t kRangeSlots = 1 << 16;
constexpr uint32_t kAngleSlots = 10000;
constexpr uint32_t kTimerSlots = 1 << 17;
constexpr uint32_t kSmallSlots = 256;

uint32_t key(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

// Without a listing the memos are never used; they take no table.
ListingWriter::ListingWriter(ListingFile* file)
    : file(file),
      scanno(1),
      index(file ? kSmallSlots : 1),
      range(file ? kRangeSlots : 1),
      byte(file ? kSmallSlots : 1),
      angle(file ? kAngleSlots : 1),
      nsec(1),
      time(file ? kTimerSlots : 1) {}

void writeListingLine(ListingWriter& w, const ListingLine& l, const MeasurementKeys& k) {
  if (!w.file) return;
  constexpr std::size_t kRoom = ListingRenderer::kWidth + 2;
  char local[kRoom];
  char* inPlace = lineSpace(*w.file, kRoom);
  char* line = inPlace ? inPlace : local;
  ListingRenderer::render(line, memoised(l.scanno, w.scanno, key(l.scanno)),
                          memoised(l.i, w.index, key(l.i)), memoised(l.range, w.range, k.range),
                          memoised(l.ibyte, w.byte, static_cast<uint8_t>(l.ibyte)),
                          memoised(l.angle, w.angle, k.angle), memoised(l.nsec, w.nsec, key(l.nsec)),
                          memoised(l.time, w.time, k.timer), running(l.thr, w.thr));
  if (inPlace)
    commitLine(*w.file, ListingRenderer::kWidth);
  else
    writeLine(*w.file, std::string_view(local, ListingRenderer::kWidth));
}

void echoCentralPoint(CentralPoint& state, const ListingLine& l) {
  double since = l.thr - state.lastcentral;
  if (!(since > kCentralSpacing) || l.i != kCentralIndex) return;
  state.lastcentral = l.thr;
  char text[ListingRenderer::kWidth];
  ListingRenderer::render(text, l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr);
  writeConsoleLine(std::string_view(text, sizeof text), LineEnd::ByCall);
}
