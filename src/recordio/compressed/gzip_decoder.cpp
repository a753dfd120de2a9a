/*
 * Gzip decoding through zlib, compiled only when the build has it. inflate runs over the shared
 * input buffer, and each member that reaches its end is reset before the next begins, so appended
 * members read as one stream. Input that ends between members ends the data; input that ends
 * inside one is Truncated.
 */
#ifdef SCANLIST_HAVE_ZLIB
#include <zlib.h>

#include "decoder.h"

namespace compressed {

namespace {

struct GzipState {
  z_stream z{};
  bool inMember = false;  // a member has begun and not yet ended
  bool memberEnded = false;
};

bool start(Decoder& d) {
  auto* s = new GzipState;
  d.state = s;
  // 16 + 15: gzip members only, the largest window (32 KiB, fixed).
  if (inflateInit2(&s->z, 16 + 15) != Z_OK) {
    delete s;
    d.state = nullptr;
    return false;
  }
  return true;
}

std::size_t decode(Decoder& d, unsigned char* out, std::size_t n) {
  auto* s = static_cast<GzipState*>(d.state);
  z_stream& z = s->z;
  z.next_out = out;
  // readDecoded's slices of at most 1 GiB keep n within zlib's counter.
  z.avail_out = static_cast<uInt>(n);
  while (z.avail_out > 0) {
    if (!refill(d)) break;
    if (d.inPos == d.inLen) {
      // Members follow one another, as gzip writes them on appending.
      if (s->inMember) fail(d, Failure::Truncated);
      else d.ended = true;
      break;
    }
    // The reset waits until more input has arrived, so a member ending exactly at the end of the
    // data is not followed by an empty one.
    if (s->memberEnded) {
      inflateReset(&s->z);
      s->memberEnded = false;
    }
    z.next_in = d.in.get() + d.inPos;
    z.avail_in = static_cast<uInt>(d.inLen - d.inPos);
    s->inMember = true;
    int r = inflate(&z, Z_NO_FLUSH);
    // Whatever zlib left unread stays in the buffer for the next pass.
    d.inPos = d.inLen - z.avail_in;
    if (r == Z_STREAM_END) {
      s->inMember = false;
      s->memberEnded = true;
    } else if (r == Z_MEM_ERROR) {
      fail(d, Failure::NoMemory);
      break;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      fail(d, Failure::Corrupt, z.msg ? z.msg : "not valid gzip data");
      break;
    }
  }
  return n - z.avail_out;
}

void end(Decoder& d) {
  auto* s = static_cast<GzipState*>(d.state);
  inflateEnd(&s->z);
  delete s;
  d.state = nullptr;
}

}  // namespace

const FormatHooks kGzipHooks{start, decode, end};

}  // namespace compressed
#endif
