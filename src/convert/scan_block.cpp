// Scan blocks and measurement records: a 16-bit syncseq, then nmeas records
// of 8 bytes (range, byte field, angle, 24-bit timer) or 5 bytes (no timer).
#include "convert.h"

void checkSyncseq(ScanFile& file, const ScanLayout& layout, int64_t& irec) {
  unsigned char b[2];
  b[0] = readByte(file, irec);
  b[1] = readByte(file, irec + 1);
  irec += 2;
  int16_t syncseq = decodeSyncseq(b);
  int32_t expected = expectedSyncseq(layout);
  if (syncseq != expected)
    writeFreeFormLine({"*** warning - syncseq not ok", FreeFormItem::i16(syncseq),
                       FreeFormItem::i32(expected)});
}

bool readRecordBytes(ScanFile& file, const ScanLayout& layout, int64_t& irec, unsigned char* b) {
  if (layout.nbytes == 8) {
    for (int k = 0; k < 8; ++k)
      if (!tryReadByte(file, irec + k, b[k])) return false;
    irec += 8;
  } else if (layout.nbytes == 5) {
    for (int k = 0; k < 5; ++k) b[k] = readByte(file, irec + k);
    irec += 5;
  } else {
    stopRun("*** header nbytes wrong");
  }
  return true;
}
