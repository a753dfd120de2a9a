// Micro-benchmarks of the per-measurement path other than the field renderer:
// decoding a record from the scanner file, timing it, building and writing its
// listing line, and the listing file's line buffer.  Each reports items/s for
// one measurement (or one line) per item.
//
// The recording is synthetic (a scanner sweeping at 40 Hz, 208 measurements a
// block, a timer that wraps each second) and lives in a small temp file that
// is unlinked at once, so the reads hit the page cache as in a real run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "convert.h"

namespace {

constexpr int kNmeas = 208;
constexpr int kNbytes = 8;
constexpr int kBlockBytes = 2 + kNbytes * kNmeas;
constexpr int kBlocks = 2000;  // 50 s of recording, 3.3 MB
constexpr int kHeaderBytes = 47;

void put16(std::vector<unsigned char>& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

// Header (layout words and float units) and kBlocks blocks of plausible data.
std::vector<unsigned char> makeRecording() {
  std::vector<unsigned char> b(kHeaderBytes, 0);
  b[0] = kHeaderBytes;
  b[4] = kBlockBytes & 0xff;
  b[5] = kBlockBytes >> 8;
  b[10] = kNbytes;
  b[12] = kNmeas;
  float units[3] = {0.008f, 0.01f, 1e-5f};
  std::memcpy(&b[34], units, sizeof units);
  b[46] = 4;
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int k = 0; k < kBlocks; ++k) {
    put16(b, kBlockBytes - 2);
    int sweep = 20000 + 3000 + static_cast<int>(rnd() % 8000);
    for (int i = 0; i < kNmeas; ++i) {
      double t = k * 0.025 + i * (0.025 / (4 * kNmeas)) + 0.42;
      auto itimer = static_cast<uint32_t>(std::floor((t - std::floor(t)) * 100000));
      put16(b, 37000 + rnd() % 2000);
      b.push_back(static_cast<unsigned char>(rnd() % 120));
      put16(b, static_cast<unsigned>(sweep + 2 * i));
      b.push_back(static_cast<unsigned char>(itimer));
      b.push_back(static_cast<unsigned char>(itimer >> 8));
      b.push_back(static_cast<unsigned char>(itimer >> 16));
    }
  }
  return b;
}

// A ScanFile over a temp file holding the recording, opened as the program
// opens one, but not registered with the run's end sequence.
struct TempScanFile {
  ScanFile file;
  TempScanFile() {
    std::vector<unsigned char> data = makeRecording();
    char path[] = "/tmp/hotpath_bench.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      std::perror("hotpath_bench: temp recording");
      std::exit(1);
    }
    unlink(path);
    file.fd = fd;
    file.size = static_cast<int32_t>(data.size());
    file.windowStart = 1;
    file.windowLength = 0;
  }
  ~TempScanFile() { close(file.fd); }
};

TempScanFile& scanFile() {
  static TempScanFile f;
  return f;
}

// The decoded and timed measurements of the whole recording, as the scan loop
// hands them to the listing writer.
struct Timed {
  int32_t scanno;
  int32_t i;
  Measurement m;
  TimedMeasurement t;
};

const std::vector<Timed>& timedMeasurements() {
  static std::vector<Timed> all = [] {
    std::vector<Timed> v;
    ScanFile& f = scanFile().file;
    ScanLayout layout = defaultLayout();
    TimeTracker tracker = makeTimeTracker(kNmeas, 10.5, 1);
    int64_t irec = kHeaderBytes + 1;
    for (int k = 0; k < kBlocks; ++k) {
      checkSyncseq(f, layout, irec);
      for (int i = 1; i <= kNmeas; ++i) {
        Timed t{k + 1, i, {}, {}};
        readMeasurement(f, layout, irec, t.m);
        t.t = timeMeasurement(tracker, i, k == 0, t.m.traw);
        v.push_back(t);
      }
    }
    return v;
  }();
  return all;
}

// A listing file on the given path, outside the run's end sequence.  For a
// regular file, rewind() starts writing at its beginning again, so a long
// benchmark rewrites warm pages instead of growing the file without end.
struct BenchListing {
  ListingFile file;
  explicit BenchListing(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
      std::perror("hotpath_bench: listing");
      std::exit(1);
    }
    file.fd = fd;
  }
  void rewind() {
    file.flushed = 0;
    file.endMark = 0;
  }
  ~BenchListing() { close(file.fd); }
};

// ------------------------------------------------------------ decoding

// Record by record through the whole recording, syncseq checks included, the
// window refilled every 128 KiB as in a run.
void BM_ReadMeasurement(benchmark::State& state) {
  ScanFile& f = scanFile().file;
  ScanLayout layout = defaultLayout();
  int64_t irec = kHeaderBytes + 1;
  int i = 0;
  Measurement m;
  for (auto _ : state) {
    if (i == 0) {
      if (irec + kBlockBytes > f.size) irec = kHeaderBytes + 1;
      checkSyncseq(f, layout, irec);
    }
    readMeasurement(f, layout, irec, m);
    benchmark::DoNotOptimize(m);
    if (++i == kNmeas) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadMeasurement);

// The same records without window refills: the decode alone.
void BM_ReadMeasurementInWindow(benchmark::State& state) {
  ScanFile& f = scanFile().file;
  ScanLayout layout = defaultLayout();
  const int64_t first = 2049;  // after the first read the window holds all of these
  const int64_t last = 4096 - 8;
  int64_t irec = first;
  Measurement m;
  readMeasurement(f, layout, irec, m);
  irec = first;
  for (auto _ : state) {
    readMeasurement(f, layout, irec, m);
    benchmark::DoNotOptimize(m);
    if (irec > last) irec = first;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadMeasurementInWindow);

// ------------------------------------------------------------ timing

void BM_TimeMeasurement(benchmark::State& state) {
  const std::vector<Timed>& all = timedMeasurements();
  TimeTracker tracker = makeTimeTracker(kNmeas, 10.5, 1);
  std::size_t k = 0;
  for (auto _ : state) {
    const Timed& t = all[k];
    TimedMeasurement tm = timeMeasurement(tracker, t.i, k < kNmeas, t.m.traw);
    benchmark::DoNotOptimize(tm);
    if (++k == all.size()) {
      k = 0;
      tracker = makeTimeTracker(kNmeas, 10.5, 1);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeMeasurement);

// ------------------------------------------------------------ listing lines

// writeListingLine: field texts kept by key, thr advanced, the line appended to the
// listing buffer and flushed every 128 KiB.
void listingLines(benchmark::State& state, const char* path, bool rewinds) {
  const std::vector<Timed>& all = timedMeasurements();
  BenchListing listing(path);
  const ScanLayout layout = defaultLayout();
  auto writer = std::make_unique<ListingWriter>(&listing.file);
  std::size_t k = 0;
  for (auto _ : state) {
    const Timed& t = all[k];
    writeListingLine(*writer, layout, t.scanno, t.i, t.m, t.t);
    if (++k == all.size()) {
      k = 0;
      if (rewinds) listing.rewind();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 61);
}

void BM_WriteListingLineDevNull(benchmark::State& state) { listingLines(state, "/dev/null", false); }
BENCHMARK(BM_WriteListingLineDevNull);

// Into a 25 MB file whose pages stay in the page cache.
void BM_WriteListingLineTempFile(benchmark::State& state) {
  char path[] = "/tmp/hotpath_bench.out.XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  listingLines(state, path, true);
  unlink(path);
}
BENCHMARK(BM_WriteListingLineTempFile);

// The listing line without the file: the field texts and thr only, the
// writer's buffer emptied by hand before it fills.
void BM_BuildListingLine(benchmark::State& state) {
  const std::vector<Timed>& all = timedMeasurements();
  BenchListing listing("/dev/null");
  const ScanLayout layout = defaultLayout();
  auto writer = std::make_unique<ListingWriter>(&listing.file);
  std::size_t k = 0;
  for (auto _ : state) {
    const Timed& t = all[k];
    if (listing.file.length > sizeof listing.file.buffer - 128) listing.file.length = 0;
    writeListingLine(*writer, layout, t.scanno, t.i, t.m, t.t);
    if (++k == all.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildListingLine);

// ------------------------------------------------------------ listing buffer

// A finished 59-character line into the listing: the copy into the 128 KiB
// buffer and a pwrite every 2148 lines.
void BM_ListingFileWriteLine(benchmark::State& state) {
  BenchListing listing("/dev/null");
  const std::string_view line = "      1   1  379.000  68  139.220     0  0.42000 10.5001167";
  for (auto _ : state) {
    std::memcpy(reserveLine(listing.file, line.size()), line.data(), line.size());
    commitLine(listing.file, line.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 61);
}
BENCHMARK(BM_ListingFileWriteLine);

// ------------------------------------------------------------ the whole loop

// What the scan loop does for each measurement, the console echo aside:
// read, time, write; the listing on /dev/null.
void BM_ScanLoop(benchmark::State& state) {
  ScanFile& f = scanFile().file;
  ScanLayout layout = defaultLayout();
  BenchListing listing("/dev/null");
  auto writer = std::make_unique<ListingWriter>(&listing.file);
  TimeTracker tracker = makeTimeTracker(kNmeas, 10.5, 1);
  int64_t irec = kHeaderBytes + 1;
  int32_t scanno = 1;
  int i = 0;
  Measurement m;
  for (auto _ : state) {
    if (i == 0) {
      if (irec + kBlockBytes > f.size) irec = kHeaderBytes + 1;
      checkSyncseq(f, layout, irec);
    }
    ++i;
    readMeasurement(f, layout, irec, m);
    TimedMeasurement t = timeMeasurement(tracker, i, scanno == 1, m.traw);
    writeListingLine(*writer, layout, scanno, i, m, t);
    if (i == kNmeas) {
      i = 0;
      ++scanno;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanLoop);

}  // namespace

BENCHMARK_MAIN();
