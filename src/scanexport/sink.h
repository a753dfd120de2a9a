// The output: one buffer, lines written in place, handed to the system in
// large pieces.
#pragma once

#include <cstddef>
#include <memory>

namespace scanexport {

inline constexpr std::size_t kSinkBytes = 128 * 1024;

struct Sink {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t length = 0;
  int err = 0;  // the first failed write (errno); later output is dropped
  // For a pipe: pieces of at most this many bytes, each ending at a line
  // end, which the pipe takes whole or not at all, so that an interrupt
  // while a reader lags leaves it whole lines only.  0: any piece.
  std::size_t wholePiece = 0;
  // A regular file (standard output sent to one): a write the disk cuts
  // short is taken back to its last whole line, when it was the file's end.
  bool regularFile = false;
  bool tookBackCutLine = false;
};

// A sink for lines of at most `longestLine` bytes.
void openSink(Sink& s, int fd, std::size_t longestLine);
// Writes out what the buffer holds; false once a write has failed.
bool flushSink(Sink& s);

// Room for n bytes at the end of the buffer, writing it out first when
// needed; commit gives the end of what was written there.
inline char* reserve(Sink& s, std::size_t n) {
  if (s.capacity - s.length < n) flushSink(s);
  return s.buffer.get() + s.length;
}
inline void commit(Sink& s, const char* end) {
  s.length = static_cast<std::size_t>(end - s.buffer.get());
}

}  // namespace scanexport
