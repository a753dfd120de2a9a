// Buffered byte output with an optional length limit (the --cut fault).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace scangen {

struct ByteSink {
  std::FILE* file = nullptr;
  std::vector<uint8_t> buf;
  std::size_t used = 0;
  uint64_t accepted = 0;         // bytes taken so far, never above limit
  uint64_t limit = UINT64_MAX;   // bytes beyond this are dropped
  bool failed = false;           // a write to the file went wrong
};

ByteSink makeSink(std::FILE* file, uint64_t limit);

// Writes out the buffer; false once any write has failed.
bool flushSink(ByteSink& s);

void putSlow(ByteSink& s, const uint8_t* p, std::size_t n);

// Called once per record, so the common case stays a plain copy.
inline void put(ByteSink& s, const uint8_t* p, std::size_t n) {
  if (s.used + n <= s.buf.size() && s.limit - s.accepted >= n) {
    std::memcpy(s.buf.data() + s.used, p, n);
    s.used += n;
    s.accepted += n;
  } else {
    putSlow(s, p, n);
  }
}

inline bool sinkFull(const ByteSink& s) { return s.accepted >= s.limit; }

}  // namespace scangen
