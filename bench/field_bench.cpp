// Listing lines through our layout walk against the same values through
// snprintf, and single Fw.d fields.  At the end the ratio of the two line
// timings is printed; the walk has to stay well ahead of snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "field.h"
#include "layout_walk.h"

namespace {

struct Measurement {
  int32_t scanno, i;
  double range;
  int8_t ibyte;
  double angle;
  int32_t nsec;
  double traw, thr;
};

constexpr std::size_t kCount = 4096;  // a power of 2: the loops mask the index

// Values as a recording gives them: units widened from float, raw counts,
// scans of 208 measurements at 40 Hz, starting a little after 10 o'clock.
const Measurement* measurements() {
  static Measurement m[kCount];
  static bool ready = false;
  if (!ready) {
    std::mt19937 rng(12345);
    const double urange = static_cast<double>(0.008f);
    const double uangle = static_cast<double>(0.01f);
    const double utimer = static_cast<double>(1e-5f);
    for (std::size_t k = 0; k < kCount; ++k) {
      int32_t scan = 1000 + static_cast<int32_t>(k / 208);
      int32_t itimer = static_cast<int32_t>(rng() % 100000);
      m[k].scanno = scan;
      m[k].i = static_cast<int32_t>(k % 208) + 1;
      m[k].range = static_cast<double>(rng() % 40000) * urange;
      m[k].ibyte = static_cast<int8_t>(rng());
      m[k].angle = 2.0 * static_cast<double>(rng() % 9000) * uangle;
      m[k].nsec = scan / 40;
      m[k].traw = itimer * utimer;
      m[k].thr = 10.25 + (m[k].nsec + m[k].traw) / 3600.0;
    }
    ready = true;
  }
  return m;
}

constexpr auto kListingLine = compileLayout("I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7");

struct Sink {
  char text[64];
};

void keepLine(void* ctx, std::string_view line, LineEnd) {
  std::memcpy(static_cast<Sink*>(ctx)->text, line.data(), line.size() < 64 ? line.size() : 64);
}

void BM_LayoutLine(benchmark::State& state) {
  const Measurement* m = measurements();
  Sink sink;
  std::size_t k = 0;
  for (auto _ : state) {
    const Measurement& v = m[k++ & (kCount - 1)];
    walkLayout(kListingLine, {v.scanno, v.i, v.range, v.ibyte, v.angle, v.nsec, v.traw, v.thr},
               keepLine, &sink);
    benchmark::DoNotOptimize(sink.text);
  }
}
BENCHMARK(BM_LayoutLine);

void BM_SnprintfLine(benchmark::State& state) {
  const Measurement* m = measurements();
  char text[64];
  std::size_t k = 0;
  for (auto _ : state) {
    const Measurement& v = m[k++ & (kCount - 1)];
    std::snprintf(text, sizeof text, "%7d%4d%9.3f%4d%9.3f%6d%9.5f%11.7f", v.scanno, v.i, v.range,
                  v.ibyte, v.angle, v.nsec, v.traw, v.thr);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnprintfLine);

void BM_RenderFixed(benchmark::State& state) {
  const Measurement* m = measurements();
  const int w = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  char out[16];
  std::size_t k = 0;
  for (auto _ : state) {
    const Measurement& v = m[k++ & (kCount - 1)];
    renderFixed(out, w, d, d == 5 ? v.traw : v.thr);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RenderFixed)->Args({9, 5})->Args({11, 7});

void BM_SnprintfFixed(benchmark::State& state) {
  const Measurement* m = measurements();
  const int w = static_cast<int>(state.range(0)), d = static_cast<int>(state.range(1));
  char out[16];
  std::size_t k = 0;
  for (auto _ : state) {
    const Measurement& v = m[k++ & (kCount - 1)];
    std::snprintf(out, sizeof out, "%*.*f", w, d, d == 5 ? v.traw : v.thr);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SnprintfFixed)->Args({9, 5})->Args({11, 7});

// Console output as usual, and the line ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // One run, or the median of repetitions; CPU time, as on a shared
      // machine the wall clock also counts other work.
      bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!single && !median) continue;
      if (r.run_name.function_name == "BM_LayoutLine") layout_ = r.GetAdjustedCPUTime();
      if (r.run_name.function_name == "BM_SnprintfLine") snprintf_ = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (layout_ > 0 && snprintf_ > 0)
      std::cout << "listing line, CPU time: snprintf / layout walk = " << snprintf_ / layout_
                << "\n";
  }

 private:
  double layout_ = 0, snprintf_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
