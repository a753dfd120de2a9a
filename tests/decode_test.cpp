// The recording's bytes as values: records, syncseq, header and layouts.
#include <gtest/gtest.h>

#include <string>

#include "decode.h"
#include "recordings.h"

// Each row's expected values compare exactly: range and angle are counts times a single-precision
// unit widened to double, so 10000 × 0.008f gives 80.0000037997961, not 80.
TEST(Decoding, RecordsWithTheDefaultUnits) {
  struct Row {
    const char* what;
    std::string bytes;
    int32_t irange;
    int ibyte;
    int32_t iangle;
    int32_t itimer;
    double range, angle, traw;
  };
  const Row rows[] = {
      {"8-byte example", kExampleRecord, 10000, -2, 12345, 50000, 80.0000037997961, 46.89999895170331,
       0.4999999873689376},
      {"5-byte example", kExampleRecord.substr(0, 5), 10000, -2, 12345, 0, 80.0000037997961,
       46.89999895170331, 0},
      {"angle count 20000 is angle 0, byte 0x80", std::string("\0\0\x80\x20\x4e\0\0\0", 8), 0, -128,
       20000, 0, 0, 0, 0},
      {"largest counts", std::string(8, '\xff'), 65535, -1, 65535, 16777215,
       65535 * static_cast<double>(0.008f), 11070 * static_cast<double>(0.01f),
       16777215 * static_cast<double>(1e-5f)},
  };
  const ScanLayout layout = defaultLayout();
  for (const Row& r : rows) {
    Measurement m;
    // A row's length picks the layout: 8 bytes carry a timer, while 5 bytes leave itimer and traw
    // at 0.
    decodeMeasurement(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size() == 8, layout, m);
    EXPECT_EQ(m.irange, r.irange) << r.what;
    EXPECT_EQ(m.ibyte, r.ibyte) << r.what;
    EXPECT_EQ(m.iangle, r.iangle) << r.what;
    EXPECT_EQ(m.itimer, r.itimer) << r.what;
    EXPECT_EQ(rangeOf(layout, m), r.range) << r.what;
    EXPECT_EQ(angleOf(layout, m), r.angle) << r.what;
    EXPECT_EQ(m.traw, r.traw) << r.what;
  }
  // Two bytes little-endian as a signed 16-bit word: 80 06 is 0x0680, 1664, and 00 80 is 0x8000,
  // -32768.
  EXPECT_EQ(decodeSyncseq(reinterpret_cast<const unsigned char*>("\x80\x06")), 1664);
  EXPECT_EQ(decodeSyncseq(reinterpret_cast<const unsigned char*>("\x00\x80")), -32768);
}

TEST(Decoding, HeaderFieldsAndLayout) {
  std::string h = header(5, 12, 3, 0xfffe);
  h[13] = static_cast<char>(0x80);  // nmeas word 0x800c, negative
  // The header's bytes are decoded as signed words, so the patched nmeas word 0x800c reads as
  // -32756 and the scanbytes word 0xfffe as -2.
  ScanHeader s = decodeHeader(reinterpret_cast<const unsigned char*>(h.data()));
  EXPECT_EQ(s.hbytes, 47);
  // The high word of the header-bytes value begins at byte 1, not 2.
  const struct {
    unsigned char b0, b1, b2, b3;
    int32_t hbytes;
  } words[] = {{47, 1, 0, 0, 65839},
               {0x00, 0x80, 0, 0, 8355840},
               {0xff, 0xff, 0xff, 0x7f, -65537},
               {0x00, 0x00, 0x80, 0, INT32_MIN}};
  // hbytes is the signed word of bytes 0 and 1 plus 65536 times the signed word of bytes 1 and 2;
  // for 47 1 0 0 that is 303 + 65536 = 65839. Byte 3 takes no part in these rows.
  for (const auto& w : words) {
    std::string hh = h;
    hh[0] = static_cast<char>(w.b0), hh[1] = static_cast<char>(w.b1);
    hh[2] = static_cast<char>(w.b2), hh[3] = static_cast<char>(w.b3);
    EXPECT_EQ(decodeHeader(reinterpret_cast<const unsigned char*>(hh.data())).hbytes, w.hbytes)
        << int(w.b0) << " " << int(w.b1) << " " << int(w.b2);
  }
  EXPECT_EQ(s.scanbytes, -2);
  EXPECT_EQ(s.nbytes, 5);
  EXPECT_EQ(s.nmeas, -32756);
  EXPECT_EQ(s.urange, 0.008f);
  EXPECT_EQ(s.uangle, 0.01f);
  EXPECT_EQ(s.utimer, 1e-5f);
  EXPECT_EQ(s.angleid, 3);
  ScanLayout l = layoutOf(s);
  EXPECT_EQ(l.nmeas, -32756);
  EXPECT_EQ(l.nbytes, 5);
  EXPECT_EQ(l.urange, 0.00800000037997961);
  // The product is taken in 32 unsigned bits and read back as signed, so a negative nmeas wraps
  // rather than overflowing.
  EXPECT_EQ(expectedSyncseq(l), static_cast<int32_t>(5u * static_cast<uint32_t>(-32756)));
  ScanLayout d = defaultLayout();
  EXPECT_EQ(d.nmeas, 208);
  EXPECT_EQ(d.nbytes, 8);
  EXPECT_EQ(d.utimer, 9.999999747378752e-06);
  // 8 bytes × 208 measurements gives 1664, the syncseq decoded above.
  EXPECT_EQ(expectedSyncseq(d), 1664);
}
