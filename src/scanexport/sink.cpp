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
}

bool flushSink(Sink& s) {
  if (s.err == 0 && s.length > 0) {
    int64_t r = plat::writeAll(s.fd, s.buffer.get(), s.length);
    if (r < 0) s.err = static_cast<int>(-r);
  }
  s.length = 0;
  return s.err == 0;
}

}  // namespace scanexport
