/*
 * Recognises a compressed format by its leading magic bytes, names it, and runs its decoder.
 * openDecoder picks the format's hooks, which exist only when the build has the library, and
 * starts them. readDecoded then calls the hook's decode in slices, and each hook draws compressed
 * bytes through refill, which calls the caller's pull only once the buffer is used up. The first
 * failure is kept in the decoder and makes every later read return -1. The deleter ends the
 * library stream only if a start left one set.
 */
#include "compressed.h"

#include <cstring>

#include "decoder.h"

namespace compressed {

Format formatOf(const unsigned char* head, std::size_t n) {
  auto starts = [&](const char* magic, std::size_t len) {
    return n >= len && std::memcmp(head, magic, len) == 0;
  };
  if (starts("\x28\xb5\x2f\xfd", 4)) return Format::Zstd;
  // The deflate method byte as well: 1f 8b alone is two bytes of anything.
  if (starts("\x1f\x8b\x08", 3)) return Format::Gzip;
  if (starts("\xfd" "7zXZ\x00", 6)) return Format::Xz;
  return Format::None;
}

const char* nameOf(Format f) {
  switch (f) {
    case Format::Zstd: return "zstd";
    case Format::Gzip: return "gzip";
    case Format::Xz: return "xz";
    case Format::None: break;
  }
  return "";
}

const char* suffixOf(Format f) {
  switch (f) {
    case Format::Zstd: return ".zst";
    case Format::Gzip: return ".gz";
    case Format::Xz: return ".xz";
    case Format::None: break;
  }
  return "";
}

const char* decompressCommand(Format f) {
  switch (f) {
    case Format::Zstd: return "zstd -d";
    case Format::Gzip: return "gunzip -k";
    case Format::Xz: return "unxz -k";
    case Format::None: break;
  }
  return "";
}

namespace {

const FormatHooks* hooksOf(Format f) {
  switch (f) {
#ifdef SCANLIST_HAVE_ZSTD
    case Format::Zstd: return &kZstdHooks;
#endif
#ifdef SCANLIST_HAVE_ZLIB
    case Format::Gzip: return &kGzipHooks;
#endif
#ifdef SCANLIST_HAVE_LZMA
    case Format::Xz: return &kXzHooks;
#endif
    default: return nullptr;
  }
}

}  // namespace

bool available(Format f) { return hooksOf(f) != nullptr; }

void DecoderDeleter::operator()(Decoder* d) const {
  if (d->state) d->hooks->end(*d);
  delete d;
}

DecoderPtr openDecoder(Format f, Pull pull, void* ctx) {
  const FormatHooks* hooks = hooksOf(f);
  if (!hooks) return nullptr;
  DecoderPtr d(new Decoder);
  d->hooks = hooks;
  d->pull = pull;
  d->ctx = ctx;
  // A failed start still returns the decoder, but failed, so its first read gives -1 with
  // Failure::Memory.
  if (!hooks->start(*d)) fail(*d, Failure::Memory);
  return d;
}

bool refill(Decoder& d) {
  // Pulls only when every buffered byte has been used, and never again after a pull of 0 has
  // marked the input ended; a hook then sees inPos == inLen.
  if (d.inPos < d.inLen || d.inputEnded) return true;
  int64_t got = d.pull(d.ctx, d.in.get(), kInputBytes);
  if (got < 0) {
    fail(d, Failure::Read);
    // Pull reports a failure as -errno, so negating it gives the errno.
    d.error.readErrno = static_cast<int>(-got);
    return false;
  }
  d.inPos = 0;
  d.inLen = static_cast<std::size_t>(got);
  d.inputEnded = got == 0;
  d.pulled += got;
  return true;
}

void fail(Decoder& d, Failure f, std::string message) {
  // Only the first failure is kept; later ones are dropped.
  if (d.error.failure != Failure::None) return;
  d.error.failure = f;
  d.error.message = std::move(message);
}

int64_t readDecoded(Decoder& d, void* buf, std::size_t n) {
  if (d.error.failure != Failure::None) return -1;
  // One call never asks a library for more than its counters hold.
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n && !d.ended) {
    // For example, n of 3 GiB is asked for in three slices of 1 GiB each.
    std::size_t want = n - done < kMostAtOnce ? n - done : kMostAtOnce;
    std::size_t got = d.hooks->decode(d, out + done, want);
    if (d.error.failure != Failure::None) return -1;
    done += got;
    if (got < want && !d.ended) break;  // cannot happen with a sound hook; no endless loop
  }
  return static_cast<int64_t>(done);
}

const DecoderError& decoderError(const Decoder& d) { return d.error; }

int64_t bytesPulled(const Decoder& d) { return d.pulled; }

}  // namespace compressed
