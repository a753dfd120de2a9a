#include "scene.h"

#include <cmath>

namespace scangen {

namespace {

constexpr double kRangeUnit = 0.008;            // metres per range count
constexpr double kDegreesPerCount = 0.02;       // two 0.01-degree units a count
constexpr int32_t kRevolutions = 20000;         // angle counts carry a revolution offset
constexpr int32_t kNadir = 8300;                // nadir, within the last four digits
constexpr int32_t kHalfSweep = 1500;            // +-30 degrees
constexpr double kDriftCounts = 450;            // slow wander of the sweep window
// With the window near 8300 +- 1500 and a drift of up to 450 counts, the end of
// some sweeps passes a multiple of 10000, where only the last four digits count.

// Taylor series, ample for the +-0.6 rad of the sweep; exact IEEE arithmetic only.
double cosSeries(double x) {
  double x2 = x * x;
  return 1 - x2 / 2 * (1 - x2 / 12 * (1 - x2 / 30 * (1 - x2 / 56 * (1 - x2 / 90 * (1 - x2 / 132)))));
}

double sinSeries(double x) {
  double x2 = x * x;
  return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110 * (1 - x2 / 156))))));
}

double corner(uint64_t salt, int64_t ix, int64_t iy) {
  uint64_t h = mix64(salt ^ mix64(uint64_t(ix) * 0x9E3779B97F4A7C15ULL + uint64_t(iy)));
  return 2.0 * unit(h) - 1.0;  // -1 .. 1
}

double smooth(double t) { return t * t * (3 - 2 * t); }

double noiseAt(Lattice& l, double x, double y) {
  double gx = x / l.spacing, gy = y / l.spacing;
  double fx = std::floor(gx), fy = std::floor(gy);
  int64_t ix = int64_t(fx), iy = int64_t(fy);
  if (ix != l.ix || iy != l.iy) {
    l.ix = ix;
    l.iy = iy;
    l.v00 = corner(l.salt, ix, iy);
    l.v10 = corner(l.salt, ix + 1, iy);
    l.v01 = corner(l.salt, ix, iy + 1);
    l.v11 = corner(l.salt, ix + 1, iy + 1);
  }
  double sx = smooth(gx - fx), sy = smooth(gy - fy);
  double a = l.v00 + (l.v10 - l.v00) * sx;
  double b = l.v01 + (l.v11 - l.v01) * sx;
  return a + (b - a) * sy;
}

Lattice makeLattice(uint64_t seed, uint64_t stream, double spacing) {
  Lattice l;
  l.salt = mix64(seed * 0xD1B54A32D192ED03ULL + stream);
  l.spacing = spacing;
  return l;
}

}  // namespace

Scene makeScene(uint64_t seed, int nmeas) {
  Scene s;
  Rng setup = makeRng(seed, 0);
  s.altitude = 250 + 120 * uniform(setup);
  s.speed = 50 + 20 * uniform(setup);
  s.coarse = makeLattice(seed, 1, 120);
  s.fine = makeLattice(seed, 2, 15);
  s.reflect = makeLattice(seed, 3, 25);
  s.drift = makeLattice(seed, 4, 200);  // blocks: a 5 s wander
  s.noise = makeRng(seed, 1);

  const double radPerCount = kDegreesPerCount * 3.14159265358979323846 / 180;
  s.beam.resize(std::size_t(nmeas));
  for (int i = 0; i < nmeas; ++i) {
    BeamPoint& b = s.beam[std::size_t(i)];
    double frac = nmeas > 1 ? double(i) / double(nmeas - 1) : 0.5;
    b.counts = int32_t(std::floor(-kHalfSweep + 2.0 * kHalfSweep * frac + 0.5));
    double th = b.counts * radPerCount;
    double c = cosSeries(th);
    b.sec = 1 / c;
    b.tan = sinSeries(th) / c;
    b.edge = double(b.counts < 0 ? -b.counts : b.counts) / kHalfSweep;
  }
  return s;
}

void beginBlock(Scene& s, uint64_t scan) {
  double t = double(scan - 1) * 0.025;
  s.x = s.speed * t;
  double d = noiseAt(s.drift, double(scan - 1), 0.5);
  s.angleBase = kRevolutions + kNadir + int32_t(std::floor(kDriftCounts * d + 0.5));
}

Sample sampleAt(Scene& s, int i) {
  const BeamPoint& b = s.beam[std::size_t(i)];
  double y = s.altitude * b.tan;
  double h = 25 * noiseAt(s.coarse, s.x, y) + 3 * noiseAt(s.fine, s.x, y);
  double range = (s.altitude - h) * b.sec + 0.03 * normalish(s.noise);
  double refl = 40 + 65 * noiseAt(s.reflect, s.x, y) - 20 * b.edge + 6 * normalish(s.noise);
  uint64_t extra = next64(s.noise);

  Sample out;
  double rc = std::floor(range / kRangeUnit + 0.5);
  rc = rc < 0 ? 0 : (rc > 65535 ? 65535 : rc);
  out.irange = (extra & 0xFFFF) < 197 ? 0 : uint16_t(rc);  // about 0.3% lost returns
  double bc = std::floor(refl + 0.5);
  bc = bc < -128 ? -128 : (bc > 127 ? 127 : bc);
  out.ibyte = int8_t(bc);
  int32_t jitter = int32_t((extra >> 16) % 3) - 1;  // encoder noise of one count
  int32_t a = s.angleBase + b.counts + jitter;
  out.iangle = uint16_t(a < 0 ? 0 : (a > 65535 ? 65535 : a));
  return out;
}

}  // namespace scangen
