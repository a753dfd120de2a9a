// Scan-file conversion: the run from dialogue to summary, the header, the
// scan blocks and measurement records, the reconstruction of measurement
// times, and the listing lines with the central-point report.
#pragma once

#include <cstdint>
#include <memory>

#include "decode.h"
#include "recordio.h"

// One line of the listing: `time` is traw in the file, tacc on the console.
struct ListingLine {
  int32_t scanno = 0;
  int32_t i = 0;
  double range = 0;
  int8_t ibyte = 0;
  double angle = 0;
  int32_t nsec = 0;
  double time = 0;
  double thr = 0;
};

// ---------------------------------------------------------------- header

// Reads the 47-byte header at irec (1), reports it, fills the layout and
// leaves irec at 48.  A header cut short stops the run.
void readhdr(ScanFile& file, ScanLayout& layout, int64_t& irec);

// ---------------------------------------------------------------- blocks

void checkSyncseq(ScanFile& file, const ScanLayout& layout, int64_t& irec);
// False at the end of the file inside an 8-byte record (irec unchanged).
bool readMeasurement(ScanFile& file, const ScanLayout& layout, int64_t& irec,
                     Measurement& m);

// ---------------------------------------------------------------- time

struct TimeTracker {
  double t0 = 0;
  double dt = 0;
  double gap = 0;
  int32_t nsec = 0;
  double tlast = 0;
  double epochlast = 0;
  bool subst = false;
};

struct TimedMeasurement {
  double tacc;
  double thr;
  int32_t nsec;
};

TimeTracker makeTimeTracker(int32_t nmeas, double t0, int32_t firstscan);
TimedMeasurement timeMeasurement(TimeTracker& tracker, int32_t i,
                                 bool firstBlock, double traw);

// ---------------------------------------------------------------- listing

struct CentralPoint {
  double lastcentral = 0;
};

// Writes listing lines for one run.  Holds the texts of the fields that take
// few distinct values, rendered once each (the units are fixed for the run).
struct ListingWriter {
  static constexpr int kIndexSlots = 1024;
  static constexpr int kTimerSlots = 1 << 17;  // a second of 1e-5 s counts
  struct Cache;

  ListingFile* file;  // null: no listing asked for
  std::unique_ptr<Cache> cache;
  int32_t scanno = 0;
  int32_t nsec = 0;
  char scanText[7];
  char nsecText[6];

  explicit ListingWriter(ListingFile* file);
  ~ListingWriter();
};

// Writes the line (traw as its time) to the listing file, when there is one;
// `m` is the measurement the line was made from.
void writeListingLine(ListingWriter& writer, const ListingLine& line, const Measurement& m);
// Echoes the line (tacc as its time) at measurement 105 about every 2 min.
void echoCentralPoint(CentralPoint& state, const ListingLine& line);

// ---------------------------------------------------------------- run

// The whole run, from the first prompt to the end; does not return.
[[noreturn]] void runScanlist();
