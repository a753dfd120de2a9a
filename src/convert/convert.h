// Scan-file conversion: the run from dialogue to summary, the header, the
// scan blocks and measurement records, the reconstruction of measurement
// times, and the listing lines with the central-point report.
#pragma once

#include <cstdint>

#include "decode.h"
#include "line_renderer.h"
#include "recordio.h"

// The listing's line layout, shared by the listing file and the console.
inline constexpr CompiledLayout kListingLayout = compileLayout("I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7");
using ListingRenderer = LineRenderer<kListingLayout>;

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

// How a timer value was taken: within tolerance of its prediction, as the
// start of a new second, replaced by its prediction, or taken although
// outside tolerance.
enum class TimeDecision : uint8_t { Within, NewSecond, Replaced, Taken };

// Tolerances of the prediction: single precision, widened.
inline constexpr double kTimerTolFirst = static_cast<double>(0.03f);   // 0.029999999329447746
inline constexpr double kTimerTolOther = static_cast<double>(0.001f);  // 0.0010000000474974513

struct TimedMeasurement {
  double tacc;
  double thr;
  int32_t nsec;
  TimeDecision decision;
  double tpred;  // the prediction the timer value was checked against
};

TimeTracker makeTimeTracker(int32_t nmeas, double t0, int32_t firstscan);
TimedMeasurement timeMeasurement(TimeTracker& tracker, int32_t i,
                                 bool firstBlock, double traw);

// ---------------------------------------------------------------- listing

struct CentralPoint {
  double lastcentral = 0;
};

// Writes listing lines for one run.  Within a run every field but thr takes
// few distinct values, each a function of a key (a raw count, since the
// units are fixed, or the value itself), so each keeps the texts it has
// rendered; thr grows steadily, and its text is advanced.
struct ListingWriter {
  using R = ListingRenderer;
  ListingFile* file;  // null: no listing asked for
  R::Memo<0> scanno;
  R::Memo<1> index;
  R::Memo<2> range;
  R::Memo<3> byte;
  R::Memo<4> angle;
  R::Memo<5> nsec;
  R::Memo<6> time;
  R::RunningField<7> thr;

  explicit ListingWriter(ListingFile* file);
};

// The listing line of a timed measurement, traw as its time.
inline ListingLine listingLine(int32_t scanno, int32_t i, const Measurement& m,
                               const TimedMeasurement& t) {
  return ListingLine{scanno, i, m.range, m.ibyte, m.angle, t.nsec, m.traw, t.thr};
}
// Writes the line to the listing file, when there is one; `keys` are those
// of the measurement the line was made from.
void writeListingLine(ListingWriter& writer, const ListingLine& line, const MeasurementKeys& keys);
// Echoes the line (tacc as its time) at measurement 105 about every 2 min.
void echoCentralPoint(CentralPoint& state, const ListingLine& line);

// ---------------------------------------------------------------- run

// The whole run, from the first prompt to the end; does not return.
[[noreturn]] void runScanlist();
