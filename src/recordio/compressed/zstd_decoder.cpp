#ifdef SCANLIST_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>

#include "decoder.h"

namespace compressed {

namespace {

struct ZstdState {
  ZSTD_DStream* stream = nullptr;
  std::size_t hint = 0;  // 0 once a frame is whole and flushed
};

bool start(Decoder& d) {
  auto* s = new ZstdState;
  s->stream = ZSTD_createDStream();
  d.state = s;
  if (!s->stream) return false;
  // A frame asking for a larger window is refused, not obeyed.
  int windowLog = 0;
  while ((uint64_t{1} << (windowLog + 1)) <= kMemoryLimit) ++windowLog;
  ZSTD_DCtx_setParameter(s->stream, ZSTD_d_windowLogMax, windowLog);
  return true;
}

std::size_t decode(Decoder& d, unsigned char* out, std::size_t n) {
  auto* s = static_cast<ZstdState*>(d.state);
  ZSTD_outBuffer o{out, n, 0};
  while (o.pos < o.size) {
    if (!refill(d)) break;
    ZSTD_inBuffer i{d.in.get() + d.inPos, d.inLen - d.inPos, 0};
    std::size_t before = o.pos;
    std::size_t r = ZSTD_decompressStream(s->stream, &o, &i);
    if (ZSTD_isError(r)) {
      ZSTD_ErrorCode code = ZSTD_getErrorCode(r);
      fail(d,
           code == ZSTD_error_frameParameter_windowTooLarge ? Failure::Memory
           : code == ZSTD_error_memory_allocation           ? Failure::NoMemory
                                                            : Failure::Corrupt,
           ZSTD_getErrorName(r));
      break;
    }
    d.inPos += i.pos;
    if (i.pos > 0 || o.pos > before) {
      s->hint = r;
    } else if (d.inputEnded) {
      // Nothing more comes: whole if the last frame was (a call without
      // input after it would only ask for the next frame's header).
      if (s->hint != 0) fail(d, Failure::Truncated);
      else d.ended = true;
      break;
    }
  }
  return o.pos;
}

void end(Decoder& d) {
  auto* s = static_cast<ZstdState*>(d.state);
  ZSTD_freeDStream(s->stream);
  delete s;
  d.state = nullptr;
}

}  // namespace

const FormatHooks kZstdHooks{start, decode, end};

}  // namespace compressed
#endif
