// The synthetic scene: a scanner flying over smooth rolling terrain, sweeping
// its beam across the track. Plain arithmetic only (no library trigonometry),
// so every platform produces the same counts for a seed.
#pragma once

#include <cstdint>
#include <vector>

#include "rng.h"

namespace scangen {

struct Sample {
  uint16_t irange = 0;  // 0.008 m counts, 0 for a missing return
  int8_t ibyte = 0;     // reflectance-like signed byte
  uint16_t iangle = 0;  // 0.02 degree counts, with a revolution offset
};

// Smooth value noise on a square lattice; the cell's corners are kept
// because neighbouring measurements nearly always fall in the same cell.
struct Lattice {
  uint64_t salt = 0;
  double spacing = 1;
  int64_t ix = INT64_MIN, iy = INT64_MIN;
  double v00 = 0, v10 = 0, v01 = 0, v11 = 0;
};

struct BeamPoint {
  int32_t counts = 0;  // angle counts from nadir
  double sec = 1;      // 1 / cos of the beam angle
  double tan = 0;
  double edge = 0;     // 0 at nadir, 1 at the end of the sweep
};

struct Scene {
  double altitude = 0;  // metres above the terrain datum
  double speed = 0;     // metres a second along the track
  std::vector<BeamPoint> beam;
  Lattice coarse, fine, reflect, drift;
  Rng noise;
  // Per block:
  double x = 0;          // along-track position, metres
  int32_t angleBase = 0; // angle count of nadir for this block
};

Scene makeScene(uint64_t seed, int nmeas);
void beginBlock(Scene& s, uint64_t scan);  // scan counted from 1
Sample sampleAt(Scene& s, int i);          // i counted from 0

}  // namespace scangen
