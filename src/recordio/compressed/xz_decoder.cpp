/*
 * Xz decoding through liblzma, compiled only when the build has it. One stream decoder with
 * LZMA_CONCATENATED reads back-to-back streams as one, limited to kMemoryLimit, and each liblzma
 * return is mapped to a Failure.
 */
#ifdef SCANLIST_HAVE_LZMA
#include <lzma.h>

#include "decoder.h"

namespace compressed {

namespace {

struct XzState {
  lzma_stream s = LZMA_STREAM_INIT;
};

bool start(Decoder& d) {
  auto* x = new XzState;
  d.state = x;
  // A stream needing more than the limit later returns LZMA_MEMLIMIT_ERROR, reported as
  // Failure::Memory.
  if (lzma_stream_decoder(&x->s, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
    delete x;
    d.state = nullptr;
    return false;
  }
  return true;
}

// The message kept for a Corrupt failure, chosen by liblzma's return code.
const char* textOf(lzma_ret r) {
  switch (r) {
    case LZMA_FORMAT_ERROR: return "not in the xz format";
    case LZMA_OPTIONS_ERROR: return "options this decoder does not support";
    case LZMA_DATA_ERROR: return "corrupt data or a failed integrity check";
    default: return "cannot be decompressed";
  }
}

std::size_t decode(Decoder& d, unsigned char* out, std::size_t n) {
  lzma_stream& s = static_cast<XzState*>(d.state)->s;
  s.next_out = out;
  s.avail_out = n;
  while (s.avail_out > 0) {
    if (!refill(d)) break;
    s.next_in = d.in.get() + d.inPos;
    s.avail_in = d.inLen - d.inPos;
    // LZMA_FINISH once the input has ended: the decoder then tells a cut
    // stream (LZMA_BUF_ERROR) from a whole one.
    lzma_ret r = lzma_code(&s, d.inputEnded ? LZMA_FINISH : LZMA_RUN);
    // Bytes liblzma did not take stay buffered for the next call.
    d.inPos = d.inLen - s.avail_in;
    if (r == LZMA_STREAM_END) {
      d.ended = true;
      break;
    }
    // LZMA_OK means progress, so the loop refills, or stops once the output is full.
    if (r == LZMA_OK) continue;
    if (r == LZMA_BUF_ERROR) fail(d, Failure::Truncated);
    else if (r == LZMA_MEMLIMIT_ERROR) fail(d, Failure::Memory);
    else if (r == LZMA_MEM_ERROR) fail(d, Failure::NoMemory);
    else fail(d, Failure::Corrupt, textOf(r));
    break;
  }
  return n - s.avail_out;
}

void end(Decoder& d) {
  auto* x = static_cast<XzState*>(d.state);
  lzma_end(&x->s);
  delete x;
  d.state = nullptr;
}

}  // namespace

const FormatHooks kXzHooks{start, decode, end};

}  // namespace compressed
#endif
