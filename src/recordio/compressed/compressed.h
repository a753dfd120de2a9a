// Compressed recordings: zstd, gzip and xz data recognised by their magic
// bytes and decompressed as a stream, a buffer at a time, so that memory
// stays bounded however large the data inside.  The compressed bytes come
// from the caller, which does its own reading: nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace compressed {

enum class Format { None, Zstd, Gzip, Xz };

// Bytes needed at the start of a file to tell its format.
inline constexpr std::size_t kMagicBytes = 6;

// The format whose magic bytes begin `head` (`n` bytes of it); None when
// no known one does.
Format formatOf(const unsigned char* head, std::size_t n);

const char* nameOf(Format f);    // "zstd", "gzip", "xz"; "" for None
const char* suffixOf(Format f);  // ".zst", ".gz", ".xz"; "" for None
// The command that writes the decompressed file beside it.
const char* decompressCommand(Format f);  // "zstd -d", "gunzip -k", "unxz -k"

// Whether this build can decompress the format (each library is optional
// where the system has no build of it).
bool available(Format f);

// Where the compressed bytes come from, in order: up to `n` bytes into
// `buf`; the count, 0 at the end, or -errno.
using Pull = int64_t (*)(void* ctx, void* buf, std::size_t n);

struct Decoder;
struct DecoderDeleter {
  void operator()(Decoder* d) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

// A decoder for one stream of `f` (concatenated frames, members or streams
// read as one, as the format's own tools do).  Null when the format is not
// available.
DecoderPtr openDecoder(Format f, Pull pull, void* ctx);

// Up to `n` decompressed bytes into `buf`: the count (short only at the
// end), 0 once the data has ended, or -1 when it cannot go on: then
// decoderError says why and every later call gives -1 again.
int64_t readDecoded(Decoder& d, void* buf, std::size_t n);

enum class Failure {
  None,
  Read,       // pulling compressed bytes failed: readErrno
  Corrupt,    // the data is not valid for its format: message
  Truncated,  // the data ends inside a frame: cut short or still being written
  Memory,     // it would need more memory than a decoder is allowed
  NoMemory,   // the system gave less memory than it needs
};
struct DecoderError {
  Failure failure = Failure::None;
  int readErrno = 0;
  std::string message;  // the library's own words, for Corrupt
};
const DecoderError& decoderError(const Decoder& d);

// Compressed bytes consumed so far.
int64_t bytesPulled(const Decoder& d);

}  // namespace compressed
