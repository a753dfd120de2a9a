// The optional 47-byte header: layout values and the header report.
#include <cstring>

#include "convert.h"

namespace {

constexpr CompiledLayout kHeaderReport = compileLayout(
    "/' RIEGL HEADER bytes:',I4,', bytes pr scan:',I5,' bytes pr meas:',I5/"
    "' measurements per scan:',I5/' range,angle and timer units:',4F12.6");

int16_t word(const unsigned char* h, int k) {
  return static_cast<int16_t>(static_cast<uint16_t>(h[k] | (h[k + 1] << 8)));
}

float real(const unsigned char* h, int k) {
  uint32_t bits = static_cast<uint32_t>(h[k]) | (static_cast<uint32_t>(h[k + 1]) << 8) |
                  (static_cast<uint32_t>(h[k + 2]) << 16) | (static_cast<uint32_t>(h[k + 3]) << 24);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

void readhdr(ScanFile& file, int32_t& nmeas, double& urange, double& uangle,
             double& utimer, int32_t& nbytes, int64_t& irec) {
  unsigned char h[47];
  for (int k = 0; k < 47; ++k) {
    if (!tryReadByte(file, irec, h[k])) stopRun("*** end of file met in header");
    ++irec;
  }
  // The header-bytes value is one 32-bit little-endian integer at offsets 0-3.
  uint32_t raw = static_cast<uint32_t>(h[0]) | (static_cast<uint32_t>(h[1]) << 8) |
                 (static_cast<uint32_t>(h[2]) << 16) | (static_cast<uint32_t>(h[3]) << 24);
  int32_t hbytes = static_cast<int32_t>(raw);

  nmeas = word(h, 12);
  nbytes = word(h, 10);
  float fr = real(h, 34), fa = real(h, 38), ft = real(h, 42);
  urange = fr;
  uangle = fa;
  utimer = ft;

  writeLayout(kConsole, kHeaderReport,
              {hbytes, word(h, 4), word(h, 10), word(h, 12), fr, fa, ft});
  writeFreeFormLine({});
  if (h[46] != 4) writeFreeFormLine({"*** warning: header angleid is not 4 !!"});
  irec = 48;
}
