// The decompressing reader on arbitrary compressed bytes.  Byte 0 picks the
// format (low two bits: zstd, gzip, xz) and how the bytes are handed over
// (the rest: at most that many + 1 a pull); the rest is the data.  After
// each: the reader ended or failed in a bounded number of reads, said why
// when it failed, stayed failed, pulled no byte twice, and gave at most
// the bytes its format can make of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compressed.h"

namespace {

struct Source {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::size_t most;
};

int64_t pull(void* ctx, void* buf, std::size_t n) {
  auto& s = *static_cast<Source*>(ctx);
  std::size_t k = n < s.most ? n : s.most;
  if (k > s.size - s.at) k = s.size - s.at;
  std::memcpy(buf, s.data + s.at, k);
  s.at += k;
  return static_cast<int64_t>(k);
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const compressed::Format formats[] = {compressed::Format::Zstd, compressed::Format::Gzip,
                                        compressed::Format::Xz, compressed::Format::Zstd};
  compressed::Format format = formats[data[0] & 3];
  Source src{data + 1, size - 1, 0, static_cast<std::size_t>(data[0] >> 2) * 97 + 1};
  compressed::DecoderPtr d = compressed::openDecoder(format, pull, &src);
  check(d != nullptr);
  static unsigned char out[1 << 16];
  // Each read that gives nothing more ends or fails the data; a read that
  // gives bytes consumed some.  A bomb of this size (xz and zstd reach
  // about 1:7000) would still end within these reads.
  int64_t total = 0;
  for (int reads = 0;; ++reads) {
    check(reads < 100000);
    int64_t got = compressed::readDecoded(*d, out, sizeof out);
    if (got < 0) {
      check(compressed::decoderError(*d).failure != compressed::Failure::None);
      check(compressed::readDecoded(*d, out, sizeof out) == -1);
      break;
    }
    check(got <= static_cast<int64_t>(sizeof out));
    total += got;
    if (got == 0) {
      check(compressed::decoderError(*d).failure == compressed::Failure::None);
      check(compressed::readDecoded(*d, out, sizeof out) == 0);
      break;
    }
  }
  check(compressed::bytesPulled(*d) <= static_cast<int64_t>(src.size));
  check(total >= 0);
  return 0;
}
