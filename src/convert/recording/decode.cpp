// The header's values from its bytes, and the layouts a run can take.
#include <cstring>

#include "decode.h"

namespace {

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

