// Command-line options of the generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scangen {

struct TimeFault {
  uint64_t scan = 0;   // block number, counted from 1
  double seconds = 0;  // shift of the timer
};

struct SyncFault {
  uint64_t scan = 0;
  bool hasValue = false;
  uint16_t value = 0;  // raw 16-bit word to write instead of the expected one
};

struct HeaderPatch {
  int offset = 0;  // within the 47 header bytes
  int size = 0;    // 1 or 2 bytes
  uint32_t value = 0;
};

struct Options {
  std::string output;          // "-" is standard output
  std::string truth;           // where the list of injected faults goes; "" for nowhere
  uint64_t seed = 1;
  uint64_t scans = 400;        // ten seconds at 40 blocks a second
  int nmeas = 208;
  int nbytes = 8;
  bool header = true;
  double startTime = 0.42;     // puts each second's wrap inside a block
  double glitchRate = 0;
  std::vector<TimeFault> jumps;
  std::vector<TimeFault> lates;
  std::vector<SyncFault> badSyncs;
  bool cut = false;
  uint64_t cutBytes = 0;
  int angleid = 4;
  int64_t headerBytes = 47;
  std::vector<HeaderPatch> patches;  // applied last, in the order given
};

enum class ParseStatus { Run, Help, Version, Error };

// Fills opts from argv; on Error, error says what was wrong.
ParseStatus parseOptions(int argc, char** argv, Options& opts, std::string& error);

const char* usageText();

}  // namespace scangen
