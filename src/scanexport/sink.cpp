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
  s.regularFile = plat::examineOpen(fd).type == plat::PathType::Regular;
  s.tookBackCutLine = false;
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

// Where a piece starting at the file's end is written, so that a failure can
// be taken back to whole lines; -1 where bytes follow it that are not ours.
int64_t pieceStart(const Sink& s) {
  if (!s.regularFile) return -1;
  int64_t at = plat::positionOf(s.fd);
  return at >= 0 && plat::sizeOf(s.fd) == at ? at : -1;
}

// The piece [from, end) of the buffer was to go to the file at `start` and
// failed part way: what reached the file is cut back to its last line end.
void takeBackCutLine(Sink& s, int64_t start, std::size_t from, std::size_t end) {
  int64_t at = plat::positionOf(s.fd);
  if (at <= start || plat::sizeOf(s.fd) != at) return;  // nothing of ours, or more than ours
  std::size_t reached = std::min(end - from, static_cast<std::size_t>(at - start));
  const char* b = s.buffer.get() + from;
  std::size_t whole = reached;
  while (whole > 0 && b[whole - 1] != '\n') --whole;
  if (whole == reached) return;
  if (plat::truncateTo(s.fd, start + static_cast<int64_t>(whole)) == 0) s.tookBackCutLine = true;
}

}  // namespace

bool flushSink(Sink& s) {
  for (std::size_t sent = 0; s.err == 0 && sent < s.length;) {
    std::size_t end = s.wholePiece ? pieceEnd(s, sent) : s.length;
    int64_t start = pieceStart(s);
    int64_t r = plat::writeAll(s.fd, s.buffer.get() + sent, end - sent);
    if (r < 0) {
      s.err = static_cast<int>(-r);
      if (start >= 0) takeBackCutLine(s, start, sent, end);
    }
    sent = end;
  }
  s.length = 0;
  return s.err == 0;
}

}  // namespace scanexport
