// The optional 47-byte header, read and reported.
#include "convert.h"

namespace {

constexpr CompiledLayout kHeaderReport = compileLayout(
    "/' RIEGL HEADER bytes:',I4,', bytes pr scan:',I5,' bytes pr meas:',I5/"
    "' measurements per scan:',I5/' range,angle and timer units:',4F12.6");

}  // namespace

// Reads the header bytes one by one from irec, stopping the run if the file ends within them,
// prints their report and returns the layout they give.
ScanLayout readhdr(ScanFile& file, int64_t& irec) {
  unsigned char h[kHeaderLength];
  for (int k = 0; k < kHeaderLength; ++k) {
    if (!tryReadByte(file, irec, h[k])) stopRun("*** end of file met in header");
    ++irec;
  }
  ScanHeader s = decodeHeader(h);
  writeLayout(kHeaderReport,
              {s.hbytes, s.scanbytes, s.nbytes, s.nmeas, s.urange, s.uangle, s.utimer});
  writeFreeFormLine({});
  if (s.angleid != kUsualAngleid) writeFreeFormLine({"*** warning: header angleid is not 4 !!"});
  // Positions count from 1, so 48 is the first byte after the header whatever irec began at.
  irec = kHeaderLength + 1;
  return layoutOf(s);
}
