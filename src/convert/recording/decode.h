// The scanner file's bytes as values: the 47-byte header and the records of
// a scan block.  Pure functions of the bytes, shared by the run and by
// anything else that inspects a recording, so both read a file the same way.
#pragma once

#include <cstdint>

#include "little_endian.h"

// The layout a run works with: from the file's header or the defaults.
struct ScanLayout {
  int32_t nmeas = 0;   // measurements per scan block
  int32_t nbytes = 0;  // bytes per measurement record
  double urange = 0;   // range unit
  double uangle = 0;   // angle unit
  double utimer = 0;   // seconds per timer count
};

// One decoded measurement record: its counts, and the timer's as time, which
// every record needs; range and angle are scaled only where they are shown
// (rangeOf, angleOf).
struct Measurement {
  int32_t irange = 0;
  int8_t ibyte = 0;
  int32_t iangle = 0;
  int32_t itimer = 0;
  double traw = 0;  // seconds within the current second
};

inline constexpr int kHeaderLength = 47;
// Without a header the first scan block begins at this byte (from 1).
inline constexpr int64_t kFirstBlockNoHeader = 1675;
// The header's expected angleid.
inline constexpr int kUsualAngleid = 4;

// Everything the header says, as the file states it.
struct ScanHeader {
  int32_t hbytes = 0;     // header-bytes value of the report
  int16_t scanbytes = 0;  // bytes per scan (reported only; the block size used is computed)
  int16_t nbytes = 0;
  int16_t nmeas = 0;
  float urange = 0, uangle = 0, utimer = 0;
  uint8_t angleid = 0;
};

// The 47 header bytes.
ScanHeader decodeHeader(const unsigned char* h);
ScanLayout layoutOf(const ScanHeader& h);
// The layout of a file read without its header.
ScanLayout defaultLayout();

// The syncseq a block should carry: the bytes of records after it.
inline int32_t expectedSyncseq(const ScanLayout& l) {
  return static_cast<int32_t>(static_cast<uint32_t>(l.nbytes) * static_cast<uint32_t>(l.nmeas));
}

// The scan block's first two bytes.
inline int16_t decodeSyncseq(const unsigned char* b) { return les16(b); }

// The timer count of an 8-byte record; a 5-byte record has none (0).
inline int32_t decodeTimer(const unsigned char* record) {
  return static_cast<int32_t>(le24(record + 5));
}

// Only the last four decimal digits of the angle count count, each step
// two angle units.
inline int32_t angleSteps(int32_t iangle) { return iangle % 10000; }

// Seconds within the current second of a timer count.
inline double timerTime(const ScanLayout& l, int32_t itimer) {
  return l.utimer * static_cast<double>(itimer);
}

// A record of `timed` 8 bytes or else 5 bytes.
inline void decodeMeasurement(const unsigned char* b, bool timed, const ScanLayout& l,
                              Measurement& m) {
  m.irange = static_cast<int32_t>(le16(b));
  m.ibyte = static_cast<int8_t>(b[2]);
  m.iangle = static_cast<int32_t>(le16(b + 3));
  m.itimer = timed ? decodeTimer(b) : 0;
  m.traw = timerTime(l, m.itimer);
}

// Range and angle in the layout's units.
inline double rangeOf(const ScanLayout& l, const Measurement& m) {
  return l.urange * static_cast<double>(m.irange);
}
inline double angleOf(const ScanLayout& l, const Measurement& m) {
  return l.uangle * static_cast<double>(2 * angleSteps(m.iangle));
}

// The count each scaled value of a record is made from.  The units are
// fixed for a run, so within it equal counts give equal values: the listing
// keeps the texts of those values by these keys.  The angle's key is its
// whole count, not the steps it shows, so that finding its text needs no
// division.  Range counts are 16-bit, which lets a table of 2^16 slots know
// every key's tag.
struct MeasurementKeys {
  uint16_t range;
  uint16_t angle;
  uint32_t timer;
};
inline MeasurementKeys keysOf(const Measurement& m) {
  return MeasurementKeys{static_cast<uint16_t>(m.irange), static_cast<uint16_t>(m.iangle),
                         static_cast<uint32_t>(m.itimer)};
}
