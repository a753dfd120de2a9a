// The optional 47-byte header: layout values and the header report.
#include <cstring>

#include "convert.h"

namespace {

constexpr CompiledLayout kHeaderReport = compileLayout(
    "/' RIEGL HEADER bytes:',I4,', bytes pr scan:',I5,' bytes pr meas:',I5/"
    "' measurements per scan:',I5/' range,angle and timer units:',4F12.6");

// Single precision, read as 4 loose bytes: the fields are not aligned.
float real(const unsigned char* p) {
  uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

ScanHeader decodeHeader(const unsigned char* h) {
  ScanHeader s;
  // The header-bytes value: the signed word at offsets 1-2 times 65536 plus
  // the signed word at offsets 0-1 (byte 1 enters both), wrapping.
  uint32_t high = static_cast<uint32_t>(static_cast<int32_t>(les16(h + 1)));
  uint32_t low = static_cast<uint32_t>(static_cast<int32_t>(les16(h)));
  s.hbytes = static_cast<int32_t>(high * 65536u + low);
  s.scanbytes = les16(h + 4);
  s.nbytes = les16(h + 10);
  s.nmeas = les16(h + 12);
  s.urange = real(h + 34);
  s.uangle = real(h + 38);
  s.utimer = real(h + 42);
  s.angleid = h[46];
  return s;
}

ScanLayout layoutOf(const ScanHeader& h) {
  ScanLayout l;
  l.nmeas = h.nmeas;
  l.nbytes = h.nbytes;
  l.urange = h.urange;
  l.uangle = h.uangle;
  l.utimer = h.utimer;
  return l;
}

// Without a header the file gives no record size; 8 is the only value for
// which the default block (208 records after a syncseq of 1664) fits.
ScanLayout defaultLayout() {
  ScanLayout l;
  l.nmeas = 208;
  l.nbytes = 8;
  l.urange = static_cast<double>(0.008f);
  l.uangle = static_cast<double>(0.01f);
  l.utimer = static_cast<double>(1e-5f);
  return l;
}

void readhdr(ScanFile& file, ScanLayout& layout, int64_t& irec) {
  unsigned char h[kHeaderLength];
  for (int k = 0; k < kHeaderLength; ++k) {
    if (!tryReadByte(file, irec, h[k])) stopRun("*** end of file met in header");
    ++irec;
  }
  ScanHeader s = decodeHeader(h);
  layout = layoutOf(s);
  writeLayout(kConsole, kHeaderReport,
              {s.hbytes, s.scanbytes, s.nbytes, s.nmeas, s.urange, s.uangle, s.utimer});
  writeFreeFormLine({});
  if (s.angleid != kUsualAngleid) writeFreeFormLine({"*** warning: header angleid is not 4 !!"});
  irec = kHeaderLength + 1;
}
