// The field renderer against the slow exact reference, over random values.
// Each run takes a new seed (printed); SCANLIST_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "field.h"
#include "line_renderer.h"
#include "layout_walk.h"
#include "reference_fixed.h"
#include "seed.h"

namespace {

// The sanitizer build is many times slower; it gets a tenth of the values.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kScale = 10;
#else
constexpr long kScale = 1;
#endif

class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    uint64_t seed = testSeed();
    RecordProperty("seed", std::to_string(seed));
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                      static_cast<uint32_t>(std::hash<std::string>{}(info->name()))};
    rng.seed(seq);
  }

  void TearDown() override {
    std::cout << checked << " fields checked\n";
    EXPECT_EQ(mismatches, 0) << "of " << checked << " fields";
  }

  void fixed64(int w, int d, double x) {
    renderFixed(buf, w, d, x);
    compare(w, d, x, "64-bit", reference::fixed64(w, d, x));
  }
  void fixed32(int w, int d, float x) {
    renderFixed32(buf, w, d, x);
    compare(w, d, x, "32-bit", reference::fixed32(w, d, x));
  }
  void integer(int w, int32_t v) {
    renderInteger(buf, w, v);
    ++checked;
    if (std::string(buf, static_cast<std::size_t>(w)) != reference::integerField(w, v)) {
      if (++mismatches <= 10)
        ADD_FAILURE() << "I" << w << " " << v << ": got \"" << std::string(buf, w) << "\" want \""
                      << reference::integerField(w, v) << "\"";
    }
  }

  uint64_t bits() { return rng(); }
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  double fromBits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  }
  float fromBits32(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  }
  // A random 53-bit significand scaled so that the value lies around 10^p.
  double around(int p) {
    double m = static_cast<double>(rng() >> 11) * 0x1p-53 + 0.5;  // [0.5, 1)
    int e = static_cast<int>(std::lround(p * 3.321928)) + uniform(-4, 4);
    double x = std::ldexp(m, e);
    return (rng() & 1) ? -x : x;
  }

  std::mt19937_64 rng;
  long checked = 0;
  long mismatches = 0;

 private:
  void compare(int w, int d, double x, const char* kind, const std::string& want) {
    ++checked;
    if (std::memcmp(buf, want.data(), static_cast<std::size_t>(w)) == 0) return;
    if (++mismatches <= 10) {
      std::ostringstream os;
      os << kind << " F" << w << "." << d << " " << std::hexfloat << x
         << std::defaultfloat << " (" << std::setprecision(17) << x << "): got \"" << std::string(buf, w) << "\" want \"" << want
         << "\"";
      ADD_FAILURE() << os.str();
    }
  }

  char buf[256];
};

TEST_F(Differential, RandomBitPatterns) {
  for (long i = 0; i < 150000 / kScale; ++i) {
    int w = uniform(1, 40), d = uniform(0, 40);
    fixed64(w, d, fromBits(bits()));
    fixed32(w, d, fromBits32(static_cast<uint32_t>(bits())));
  }
}

TEST_F(Differential, ValuesWithinReachOfTheField) {
  // Magnitudes from well below the last decimal to a little past the width,
  // so that most fields show digits, many more than the digit limits.
  for (long i = 0; i < 200000 / kScale; ++i) {
    int w = uniform(1, 40), d = uniform(0, 40);
    double x = around(uniform(-d - 2, w - d + 1));
    fixed64(w, d, x);
    fixed32(w, d, static_cast<float>(x));
  }
}

TEST_F(Differential, SpecialValues) {
  for (long i = 0; i < 30000 / kScale; ++i) {
    int w = uniform(1, 40), d = uniform(0, 40);
    uint64_t sign = bits() & (uint64_t{1} << 63);
    uint64_t payload = bits() & ((uint64_t{1} << 52) - 1);
    fixed64(w, d, fromBits(sign | (uint64_t{0x7ff} << 52) | payload));          // NaN or Inf
    fixed64(w, d, fromBits(sign | (uint64_t{0x7ff} << 52) | (payload | 1)));    // NaN
    fixed64(w, d, fromBits(sign | (uint64_t{0x7ff} << 52)));                    // Inf
    fixed64(w, d, fromBits(sign | payload));                                    // subnormal or 0
    uint32_t s32 = static_cast<uint32_t>(sign >> 32);
    fixed32(w, d, fromBits32(s32 | 0x7f800000u | static_cast<uint32_t>(payload & 0x7fffff)));
    fixed32(w, d, fromBits32(s32 | 0x7f800000u | (static_cast<uint32_t>(payload & 0x7fffff) | 1u)));
    fixed32(w, d, fromBits32(s32 | static_cast<uint32_t>(payload & 0x7fffff)));
  }
}

TEST_F(Differential, RoundingHalves) {
  // (k + 0.5) * 10^-d and its neighbours: the exact-half test and the carry.
  for (long i = 0; i < 100000 / kScale; ++i) {
    int d = uniform(0, 12);
    int digits = uniform(1, 16);
    double k = std::floor(std::ldexp(static_cast<double>(rng() >> 11), -53) *
                          std::pow(10.0, digits - d));
    if (rng() & 1) k = std::pow(10.0, uniform(0, 15)) - 1;  // runs of 9s
    double x = (k + 0.5) / std::pow(10.0, d);
    if (rng() & 1) x = -x;
    int w = uniform(d + 1, 40);
    fixed64(w, d, x);
    fixed64(w, d, std::nextafter(x, 0.0));
    fixed64(w, d, std::nextafter(x, 2 * x));
    fixed32(w, d, static_cast<float>(x));
    fixed32(w, d, std::nextafter(static_cast<float>(x), 0.0f));
  }
}

TEST_F(Differential, ListingValues) {
  // The units of a real header, widened from float, times raw counts.
  const double urange = static_cast<double>(0.008f);
  const double uangle = static_cast<double>(0.01f);
  const double utimer = static_cast<double>(1e-5f);
  for (int irange = 0; irange <= 65535; irange += 1 + (kScale > 1 ? 9 : 0)) fixed64(9, 3, irange * urange);
  for (int iangle = 0; iangle <= 9999; iangle += static_cast<int>(kScale)) {
    fixed64(9, 3, 2 * iangle * uangle);
    fixed64(9, 3, -2 * iangle * uangle);
  }
  for (long i = 0; i < 200000 / kScale; ++i) {
    int itimer = uniform(0, 16777215);
    fixed64(9, 5, itimer * utimer);
    double hours = uniform(0, 23) + uniform(0, 59) / 60.0 + itimer * utimer / 3600.0 +
                   uniform(0, 100000) / 3600.0;
    fixed64(11, 7, hours);
    fixed64(9, 5, hours);
  }
}

TEST_F(Differential, Integers) {
  for (long i = 0; i < 100000 / kScale; ++i) {
    int w = uniform(1, 12);
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(bits()) >> uniform(0, 31));
    if (rng() & 1) v = static_cast<int32_t>(0u - static_cast<uint32_t>(v));
    integer(w, v);
    integer(w, static_cast<int8_t>(v));
    integer(w, static_cast<int16_t>(v));
  }
}

// ---------------------------------------------------------------- lines

// A line of literals and fields whose texts come by all three ways.
constexpr CompiledLayout kMixedLayout = compileLayout("' scan',I7,I4,F9.3,' |',2F8.2,F11.7,'.'");
using Mixed = LineRenderer<kMixedLayout>;

void collectLine(void* ctx, std::string_view line, LineEnd) {
  static_cast<std::string*>(ctx)->append(line);
}

// Every line rendered field by field, with texts kept by key (in tables so
// small that keys share slots, and in none at all) and a running text, must
// be the line the layout walk gives for the same values.
TEST_F(Differential, LinesMatchTheLayoutWalk) {
  static_assert(Mixed::kWidth == 5 + 7 + 4 + 9 + 2 + 16 + 11 + 1);
  static_assert(Mixed::kField<2>.at == 16 && Mixed::kField<5>.at == 43);
  Mixed::Memo<1, 4> index;
  Mixed::Memo<2, 2> range;
  Mixed::RunningField<5> hours;
  const uint32_t highBits[] = {0, 0x100u, 0x80000000u, 0xFFFFFF00u};
  double h = 0.99;
  for (long n = 0; n < 100000 / kScale; ++n) {
    int32_t scan = static_cast<int32_t>(bits());
    int32_t i = uniform(-20, 300);
    // The value kept by a key must be a function of the key.
    uint32_t key = static_cast<uint32_t>(uniform(0, 63)) | highBits[uniform(0, 3)];
    double r = static_cast<double>(key % 1000) * static_cast<double>(0.008f) - static_cast<double>(key >> 24);
    double a = around(uniform(-3, 5)), b = around(uniform(-3, 5));
    h += std::pow(10.0, uniform(-11, -5)) * (rng() % 20 == 0 ? -1 : 1);
    char line[Mixed::kWidth];
    Mixed::render(line, scan, memoised(i, index, static_cast<uint32_t>(i)), memoised(r, range, key), a, b,
                  running(h, hours));
    std::string want;
    walkLayout(kMixedLayout, {scan, i, r, a, b, h}, collectLine, &want);
    ++checked;
    if (std::string(line, sizeof line) != want && ++mismatches <= 10)
      ADD_FAILURE() << "got  \"" << std::string(line, sizeof line) << "\"\nwant \"" << want << "\"";
  }
}

// A running text over random walks, mostly forwards, with steps from far
// below to far above the field's last digit, now and then a value right on
// a half of it, and starts just below a new leading digit, zero and the
// width of the field.
TEST_F(Differential, RunningTextsOverRandomWalks) {
  struct Field {
    int w, d;
    std::vector<double> starts;
  } fields[] = {
      {11, 7, {-0.001, 0.0, 0.9999, 9.9999, 99.9999, 998.999, 23.5, 1000.5}},
      {9, 5, {-0.0001, 0.0, 9.999, 99.99, 999.99}},
      {9, 3, {0.0, 9.9, 99999.9}},
      {7, 5, {0.0, 0.9999, 1.9999}},
      {4, 0, {0.0, 98.0, 998.0}},
      {20, 12, {0.0, 1.0, 12345.678}},
  };
  for (const Field& f : fields) {
    RunningFixedText running;
    const RunningFormat format = runningFormat(f.w, f.d);
    const double unit = std::pow(10.0, -f.d);
    for (double start : f.starts) {
      double x = start;
      for (int k = 0; k < 4000 / kScale; ++k) {
        double step = unit * std::pow(10.0, -4 + 7 * static_cast<double>(rng() >> 11) * 0x1p-53);
        x += (rng() % 50 == 0) ? -step : step;
        if (rng() % 500 == 0) x = (std::floor(x / unit) + 0.5) * unit;
        if (rng() % 2000 == 0) x += 1000 * unit;
        std::string want = reference::fixed64(f.w, f.d, x);
        ++checked;
        if (std::memcmp(running.text(x, format), want.data(), want.size()) != 0 && ++mismatches <= 10)
          ADD_FAILURE() << "F" << f.w << "." << f.d << " " << std::hexfloat << x << ": got \""
                        << std::string(running.text(x, format), want.size()) << "\" want \"" << want << "\"";
      }
    }
  }
}

}  // namespace
