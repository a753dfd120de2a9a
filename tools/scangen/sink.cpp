/*
 * Collects bytes in a 1 MiB buffer and writes it to the file only when it fills or on flushSink.
 * Bytes past the limit are silently dropped, and a failed write sets a sticky flag: later bytes
 * are still counted and discarded, and flushSink reports the failure.
 */
#include "sink.h"

namespace scangen {

ByteSink makeSink(std::FILE* file, uint64_t limit) {
  ByteSink s;
  s.file = file;
  s.buf.resize(std::size_t(1) << 20);  // large writes: a one-hour file in a few seconds
  s.limit = limit;
  return s;
}

bool flushSink(ByteSink& s) {
  if (s.used > 0 && !s.failed) {
    if (std::fwrite(s.buf.data(), 1, s.used, s.file) != s.used) s.failed = true;
  }
  s.used = 0;
  if (!s.failed && std::fflush(s.file) != 0) s.failed = true;
  return !s.failed;
}

void putSlow(ByteSink& s, const uint8_t* p, std::size_t n) {
  // Clips to the room left under the limit: with limit 100 and 98 accepted, a 10-byte put keeps
  // only 2.
  if (s.limit - s.accepted < n) n = std::size_t(s.limit - s.accepted);
  while (n > 0) {
    if (s.used == s.buf.size()) {
      if (!s.failed && std::fwrite(s.buf.data(), 1, s.used, s.file) != s.used) s.failed = true;
      s.used = 0;
    }
    std::size_t room = s.buf.size() - s.used;
    std::size_t k = n < room ? n : room;
    std::memcpy(s.buf.data() + s.used, p, k);
    s.used += k;
    s.accepted += k;
    p += k;
    n -= k;
  }
}

}  // namespace scangen
