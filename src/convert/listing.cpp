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

// Slots of each memo: every key the usual layout can give has its own
// (16-bit range counts, angle steps below 10000, a second of 1e-5 s timer
// counts, 256 byte values, blocks of up to 256 measurements).
constexpr uint32_t kRangeSlots = 1 << 16;
constexpr uint32_t kAngleSlots = 10000;
constexpr uint32_t kTimerSlots = 1 << 17;
constexpr uint32_t kSmallSlots = 256;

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

void writeCentralPoint(const ListingLine& l) {
  char text[ListingRenderer::kWidth];
  ListingRenderer::render(text, l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr);
  writeConsoleLine(std::string_view(text, sizeof text), LineEnd::ByCall);
}
