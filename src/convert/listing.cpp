// The central-point line on the console: the listing's line layout, rendered
// from the line's values alone.  The listing's own lines are written by
// writeListingLine, inline in convert.h for the scan loop.
#include "convert.h"

void writeCentralPoint(const ListingLine& l) {
  char text[ListingRenderer::kWidth];
  ListingRenderer::render(text, l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr);
  writeConsoleLine(std::string_view(text, sizeof text), LineEnd::ByCall);
}
