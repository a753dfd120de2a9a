// The listing writer's start of a run, and the central-point line on the
// console in the listing's line layout.
// The listing's own lines are written by writeListingLine, inline in
// convert.h for the scan loop.
#include <bit>
#include <cstdint>

#include "convert.h"

void startListingWriter(ListingWriter& w, ListingFile* file, const ScanLayout& layout) {
  w.file = file;
  // Bit for bit: units with the same bits give the same value for every
  // count, and -0.0 is not 0.0.
  auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
  if (w.hasUnits &&
      !(same(w.urange, layout.urange) && same(w.uangle, layout.uangle) && same(w.utimer, layout.utimer))) {
    w.range.clear();
    w.angle.clear();
    w.time.clear();
  }
  w.hasUnits = true;
  w.urange = layout.urange;
  w.uangle = layout.uangle;
  w.utimer = layout.utimer;
}

void writeCentralPoint(const ScanLayout& layout, int32_t scanno, int32_t i, const Measurement& m,
                       const TimedMeasurement& t) {
  char text[ListingRenderer::kWidth];
  ListingRenderer::render(text, scanno, i, rangeOf(layout, m), m.ibyte, angleOf(layout, m), t.nsec,
                          t.tacc, t.thr);
  writeConsoleLine(std::string_view(text, sizeof text), LineEnd::ByCall);
}
