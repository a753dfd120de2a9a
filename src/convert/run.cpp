// The run driver: dialogue, files, layout, positioning, the scan loop and the
// summary.  One pass over the file; each measurement is read, timed, written
// and forgotten.
#include <cstdint>

#include "convert.h"

namespace {

constexpr CompiledLayout kStartEpoch = compileLayout("' file start epoch:',F9.5");
constexpr CompiledLayout kLastEpoch = compileLayout("' last epoch read: ',F9.5");
constexpr CompiledLayout kScanCount = compileLayout("' number of scans output on scanlist.out:',I7");

constexpr double kMinutesToHours = 1.0 / 60.0;

// The run's one listing writer.  In static storage, its 3.4 MB of tables
// are zero pages until used, and at places the scan loop knows without a
// pointer to load.
constinit ListingWriter listingWriter{nullptr};
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void runScanlist() {
  char name[72];
  int32_t hr = 0;
  double min = 0;
  int32_t firstscan = 0;
  int32_t lastscan = 0;
  int32_t lout = 0;
  int32_t lheader = 0;

  writeFreeFormLine({"input: Riegl file"});
  readWholeLine(name, sizeof name);
  writeFreeFormLine({std::string_view(name, sizeof name)});
  writeFreeFormLine({"input hr,min,firstscan,lastscan,lheader"});
  readFreeFormValues({{ValueKind::Integer, &hr},
                      {ValueKind::Real, &min},
                      {ValueKind::Integer, &firstscan},
                      {ValueKind::Integer, &lastscan},
                      {ValueKind::Logical, &lout},
                      {ValueKind::Logical, &lheader}});

  ScanFile scan;
  openScanFile(scan, name, sizeof name);
  ListingFile listingFile;
  ListingFile* listing = nullptr;
  if (lout) {
    openListingFile(listingFile);
    listing = &listingFile;
  }

  double minutes = min * kMinutesToHours;
  double t0 = minutes + static_cast<double>(hr);
  int32_t scanidx = 0;

  ScanLayout layout;
  int64_t irec;
  if (lheader) {
    irec = 1;
    layout = readhdr(scan, irec);
  } else {
    layout = defaultLayout();
    irec = kFirstBlockNoHeader;
  }

  writeLayout(kStartEpoch, {t0});

  if (firstscan < 1) firstscan = 1;
  // Computed wide: a skip past 2^31 - 1 must not wrap to a false position.
  // A block outside the file then fails at its first syncseq byte, naming
  // the position as it is.
  int64_t blockSize = int64_t{layout.nbytes} * layout.nmeas + 2;
  irec += (int64_t{firstscan} - 1) * blockSize;

  int32_t scanno = firstscan;
  TimeTracker tracker = makeTimeTracker(layout.nmeas, t0, firstscan);
  CentralPoint central;
  ListingWriter& writer = listingWriter;
  startListingWriter(writer, listing, layout);

  writeFreeFormLine({"(note: thr approximate when skipping scans - 40 Hz assumed)"});
  writeFreeFormLine({"central scan points every 2 min:"});
  writeFreeFormLine({});

  int64_t lastIndex = int64_t{lastscan} - firstscan;
  bool endOfFile = false;
  do {
    checkSyncseq(scan, layout, irec);
    for (int32_t i = 1; i <= layout.nmeas; ++i) {
      Measurement m;
      if (!readMeasurement(scan, layout, irec, m)) {
        endOfFile = true;
        break;
      }
      TimedMeasurement t = timeMeasurement(tracker, i, scanidx == 0, m.traw);
      writeListingLine(writer, layout, scanno, i, m, t);
      echoCentralPoint(central, layout, scanno, i, m, t);
    }
    if (endOfFile) break;
    scanidx = wrapAdd(scanidx, 1);
    scanno = wrapAdd(scanno, 1);
  } while (scanidx <= lastIndex);

  if (endOfFile) writeFreeFormLine({"- end of file"});
  writeLayout(kLastEpoch, {tracker.epochlast});
  writeLayout(kScanCount, {scanidx});
  endRun();
}
