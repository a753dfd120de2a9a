/*
 * Fixes the test seed once per binary and prints it on first use: SCANLIST_SEED when set, else the
 * clock mixed with a random device.
 */
#include "seed.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

uint64_t testSeed() {
  static const uint64_t seed = [] {
    uint64_t s;
    if (const char* env = std::getenv("SCANLIST_SEED")) {
      s = std::strtoull(env, nullptr, 10);
    } else {
      s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (uint64_t{std::random_device{}()} << 32);
    }
    std::cout << "seed " << s << " (SCANLIST_SEED=" << s << " repeats it)\n";
    return s;
  }();
  return seed;
}
