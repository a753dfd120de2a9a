// The faults a recording carries, as written: one JSON object per fault,
// streamed to the truth file as the bytes that carry it are written, so
// that a long recording with many faults needs no memory for them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace scangen {

struct Fault {
  const char* kind = "";  // "glitch", "jump", "late", "syncseq", "cut"
  uint64_t block = 0;     // from 1; 0 where the cut falls before the first block
  int64_t index = 0;      // measurement from 1, 0 for the block's syncseq word
  double size = 0;        // seconds for timer faults, bytes in the file for a cut;
                          // none for a syncseq
  bool hasValue = false;  // syncseq: the word written and the one expected
  int value = 0;
  int expected = 0;
};

struct Truth {
  std::FILE* file = nullptr;  // null: nothing is recorded
  uint64_t count = 0;
  bool failed = false;
  int err = 0;  // errno of the first failed write
};

// Whether this build can write truth files.
bool truthAvailable();
void beginTruth(Truth& t, std::FILE* file);
void record(Truth& t, const Fault& f);
// Closes the list; false when any write failed.
bool endTruth(Truth& t);

}  // namespace scangen
