// The seed of the random tests: a new one in every run, printed, so that a
// failure can be repeated with SCANLIST_SEED=<n>.
#pragma once

#include <cstdint>

// The same for the whole test binary; printed by the first call.
uint64_t testSeed();
