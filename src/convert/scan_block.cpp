// Scan blocks and measurement records: a 16-bit syncseq, then nmeas records
// of 8 bytes (range, byte field, angle, 24-bit timer) or 5 bytes (no timer).
#include "convert.h"

void checkSyncseq(ScanFile& file, const ScanLayout& layout, int64_t& irec) {
  unsigned lo = readByte(file, irec);
  unsigned hi = readByte(file, irec + 1);
  irec += 2;
  int16_t syncseq = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  int32_t expected = static_cast<int32_t>(static_cast<uint32_t>(layout.nbytes) *
                                          static_cast<uint32_t>(layout.nmeas));
  if (syncseq != expected)
    writeFreeFormLine({"*** warning - syncseq not ok", FreeFormItem::i16(syncseq),
                       FreeFormItem::i32(expected)});
}

bool readMeasurement(ScanFile& file, const ScanLayout& layout, int64_t& irec,
                     Measurement& m) {
  unsigned char buf[8];
  const unsigned char* b = buf;
  if (layout.nbytes == 8) {
    if (const unsigned char* span = windowSpan(file, irec, 8)) {
      b = span;
    } else {
      for (int k = 0; k < 8; ++k)
        if (!tryReadByte(file, irec + k, buf[k])) return false;
    }
    irec += 8;
    m.itimer = static_cast<int32_t>(b[5] | (b[6] << 8) | (b[7] << 16));
  } else if (layout.nbytes == 5) {
    for (int k = 0; k < 5; ++k) buf[k] = readByte(file, irec + k);
    irec += 5;
    m.itimer = 0;
  } else {
    stopRun("*** header nbytes wrong");
  }
  m.irange = static_cast<int32_t>(b[0] | (b[1] << 8));
  m.ibyte = static_cast<int8_t>(b[2]);
  m.iangle = static_cast<int32_t>(b[3] | (b[4] << 8));
  m.range = layout.urange * static_cast<double>(m.irange);
  m.angle = layout.uangle * static_cast<double>(2 * (m.iangle % 10000));
  m.traw = layout.utimer * static_cast<double>(m.itimer);
  return true;
}
