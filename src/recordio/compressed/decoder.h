// What every format's decoder shares: the compressed bytes pulled a buffer
// at a time, the first failure kept, and the hooks of the format.
#pragma once

#include <memory>

#include "compressed.h"

namespace compressed {

inline constexpr std::size_t kInputBytes = 64 * 1024;
// The most a decoder may take for its window or dictionary (zstd's own
// default limit, and more than xz -9 needs): a header asking for more is
// refused rather than allowed to grow the process.
inline constexpr uint64_t kMemoryLimit = uint64_t{128} << 20;

struct FormatHooks {
  bool (*start)(Decoder& d);
  // Fills up to n bytes as readDecoded does; sets d.ended or fails through fail().
  std::size_t (*decode)(Decoder& d, unsigned char* out, std::size_t n);
  void (*end)(Decoder& d);
};

struct Decoder {
  const FormatHooks* hooks = nullptr;
  Pull pull = nullptr;
  void* ctx = nullptr;
  void* state = nullptr;  // the library's stream
  std::unique_ptr<unsigned char[]> in{new unsigned char[kInputBytes]};
  std::size_t inPos = 0, inLen = 0;
  bool inputEnded = false;
  bool ended = false;
  int64_t pulled = 0;
  DecoderError error;
};

// Pulls more compressed bytes when all before have been used; false when a
// pull failed (the decoder has then failed).
bool refill(Decoder& d);
void fail(Decoder& d, Failure f, std::string message = "");

extern const FormatHooks kZstdHooks, kGzipHooks, kXzHooks;

}  // namespace compressed
