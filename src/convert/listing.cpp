// Listing lines and the central-point report.
#include "convert.h"

namespace {

constexpr CompiledLayout kListingLayout = compileLayout("I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7");
// The single-precision 0.0333333 hours, about two minutes.
constexpr double kCentralSpacing = static_cast<double>(0.0333333f);
constexpr int32_t kCentralIndex = 105;

}  // namespace

void writeListingLine(ListingFile* listing, const ListingLine& l) {
  if (!listing) return;
  writeLayout(Destination{listing}, kListingLayout,
              {l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr});
}

void echoCentralPoint(CentralPoint& state, const ListingLine& l) {
  double since = l.thr - state.lastcentral;
  if (!(since > kCentralSpacing) || l.i != kCentralIndex) return;
  state.lastcentral = l.thr;
  writeLayout(kConsole, kListingLayout,
              {l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr});
}
