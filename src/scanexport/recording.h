// The recording, read forward in large pieces with bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace scanexport {

struct Recording {
  int fd = -1;
  // The size when it was opened: a file still being written does not make
  // the export endless.
  int64_t size = 0;
  int64_t offset = 0;  // of the next byte to load, from 0
  std::unique_ptr<unsigned char[]> window;
  std::size_t capacity = 0;
  std::size_t start = 0;   // first byte not yet taken
  std::size_t length = 0;  // bytes loaded
  int err = 0;             // a read that failed (errno)
};

// Opens a regular file without waiting on it; false with a message that
// does not repeat the name.
bool openRecording(Recording& r, const std::string& path, std::string& error);
void closeRecording(Recording& r);
// Reads from byte `offset` (from 0) on, taking at most `longest` bytes at a
// time.
void startReading(Recording& r, int64_t offset, std::size_t longest);
// The next n bytes, or fewer at the end of the file (or on a read error):
// `got` tells how many.
const unsigned char* take(Recording& r, std::size_t n, std::size_t& got);

}  // namespace scanexport
