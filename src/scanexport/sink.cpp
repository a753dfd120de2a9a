#include "sink.h"

#include <algorithm>
#include <cerrno>

#include "platform.h"

namespace scanexport {

void openSink(Sink& s, int fd, std::size_t longestLine) {
  s.fd = fd;
  s.capacity = std::max(kSinkBytes, 2 * longestLine);
  s.buffer.reset(new char[s.capacity]);
  s.length = 0;
  s.err = 0;
  s.wholePiece = plat::pipeAtomicBytes(fd);
}

namespace {

// The end of the longest run of whole lines from `from` that fits a piece;
// a line longer than a piece goes in pieces of its own.
std::size_t pieceEnd(const Sink& s, std::size_t from) {
  std::size_t end = std::min(s.length, from + s.wholePiece);
  if (end == s.length) return end;
  const char* b = s.buffer.get();
  for (std::size_t i = end; i > from; --i)
    if (b[i - 1] == '\n') return i;
  return end;
}

}  // namespace

bool flushSink(Sink& s) {
  for (std::size_t sent = 0; s.err == 0 && sent < s.length;) {
    std::size_t end = s.wholePiece ? pieceEnd(s, sent) : s.length;
    int64_t r = plat::writeAll(s.fd, s.buffer.get() + sent, end - sent);
    if (r < 0) s.err = static_cast<int>(-r);
    sent = end;
  }
  s.length = 0;
  return s.err == 0;
}

}  // namespace scanexport
