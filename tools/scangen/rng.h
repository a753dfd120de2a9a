// Small deterministic random numbers: the same seed gives the same bytes on
// every platform and standard library, which std::random distributions do not.
#pragma once

#include <cstdint>

namespace scangen {

// splitmix64 finaliser, also used as a stateless hash for lattice noise.
inline uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct Rng {
  uint64_t state = 0;
};

inline Rng makeRng(uint64_t seed, uint64_t stream) {
  // Separate streams so that, say, adding glitches leaves the ranges alone.
  return Rng{mix64(seed ^ mix64(stream + 0x9E3779B97F4A7C15ULL))};
}

inline uint64_t next64(Rng& r) {
  r.state += 0x9E3779B97F4A7C15ULL;
  return mix64(r.state);
}

// Uniform in [0, 1) with 53 random bits; exact in any IEEE double arithmetic.
inline double unit(uint64_t bits) { return double(bits >> 11) * 0x1.0p-53; }
inline double uniform(Rng& r) { return unit(next64(r)); }

// Roughly normal, mean 0 and deviation 1, from one draw: the sum of four
// 16-bit uniforms (Irwin-Hall), cheap and free of library functions.
inline double normalish(Rng& r) {
  uint64_t b = next64(r);
  double s = double(b & 0xFFFF) + double((b >> 16) & 0xFFFF) +
             double((b >> 32) & 0xFFFF) + double(b >> 48);
  return (s / 65536.0 - 2.0) * 1.7320508075688772;  // sqrt(3): variance 1
}

}  // namespace scangen
