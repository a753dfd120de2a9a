// The recording, read forward in large pieces with bounded memory: a plain
// file, or one compressed with zstd, gzip or xz (told by its first bytes,
// whatever its name), decompressed as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compressed.h"

namespace scanexport {

struct Recording {
  int fd = -1;
  // The file's size when it was opened: a file still being written does
  // not make the export endless.
  int64_t fileSize = 0;
  compressed::Format format = compressed::Format::None;
  compressed::DecoderPtr decoder;
  int64_t pulled = 0;  // compressed bytes read so far
  // Offset (from 0) in the recording of the byte after those loaded.
  int64_t offset = 0;
  std::unique_ptr<unsigned char[]> window;
  std::size_t capacity = 0;
  std::size_t start = 0;   // first byte not yet taken
  std::size_t length = 0;  // bytes loaded
  std::string error;       // why reading stopped before the end, if it did
};

// Opens a regular file without waiting on it; false with a message that
// does not repeat the name.  A note tells of data read otherwise than its
// first bytes suggest.
bool openRecording(Recording& r, const std::string& path, std::string& error, std::string& note);
void closeRecording(Recording& r);
// "" or "a zstd-compressed recording" and the like, for messages.
std::string compressionOf(const Recording& r);
// Reads from byte `offset` (from 0) of the recording on, taking at most
// `longest` bytes at a time.  A compressed recording read backwards is
// decompressed again from its start.
void startReading(Recording& r, int64_t offset, std::size_t longest);
// The next n bytes, or fewer at the end of the recording or when reading
// fails (then `error` says why): `got` tells how many.
const unsigned char* take(Recording& r, std::size_t n, std::size_t& got);

}  // namespace scanexport
