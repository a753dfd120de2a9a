// Lays out a whole recording: header or filler, then the scan blocks.
#pragma once

#include <array>
#include <cstdint>

#include "options.h"
#include "sink.h"
#include "truth.h"

namespace scangen {

constexpr int kHeaderBytes = 47;
// A file without a header has its first block at byte 1675 (1-based).
constexpr int kFillerBytes = 1674;

std::array<uint8_t, kHeaderBytes> buildHeader(const Options& opts);

// The 16-bit syncseq of a sound block: the record bytes that follow it.
uint16_t expectedSyncseq(const Options& opts);

// Writes everything into the sink, stopping early once its limit is reached,
// and records each fault whose bytes reached it.
void writeRecording(const Options& opts, ByteSink& sink, Truth& truth);

}  // namespace scangen
