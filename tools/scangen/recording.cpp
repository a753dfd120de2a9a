#include "recording.h"

#include <cstring>

#include "scene.h"
#include "timeline.h"

namespace scangen {

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void putFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(bits >> (8 * k));
}

uint16_t syncseqFor(const Options& opts, uint64_t scan) {
  uint16_t v = expectedSyncseq(opts);
  for (const SyncFault& f : opts.badSyncs)
    if (f.scan == scan) v = f.hasValue ? f.value : uint16_t(v + 1);
  return v;
}

}  // namespace

uint16_t expectedSyncseq(const Options& opts) {
  return uint16_t(uint32_t(opts.nbytes) * uint32_t(opts.nmeas));
}

std::array<uint8_t, kHeaderBytes> buildHeader(const Options& opts) {
  std::array<uint8_t, kHeaderBytes> h{};
  uint32_t hb = uint32_t(opts.headerBytes);
  for (int k = 0; k < 4; ++k) h[std::size_t(k)] = uint8_t(hb >> (8 * k));
  put16(&h[4], uint32_t(2 + opts.nbytes * opts.nmeas));
  put16(&h[10], uint32_t(opts.nbytes));
  put16(&h[12], uint32_t(opts.nmeas));
  putFloat(&h[34], 0.008f);
  putFloat(&h[38], 0.01f);
  putFloat(&h[42], 1e-5f);
  h[46] = uint8_t(opts.angleid);
  for (const HeaderPatch& p : opts.patches) {
    h[std::size_t(p.offset)] = uint8_t(p.value);
    if (p.size == 2) h[std::size_t(p.offset) + 1] = uint8_t(p.value >> 8);
  }
  return h;
}

void writeRecording(const Options& opts, ByteSink& sink) {
  if (opts.header) {
    auto h = buildHeader(opts);
    put(sink, h.data(), h.size());
  } else {
    // Recognisable in a dump, and not mistaken for data by a reader that is
    // off by a few bytes.
    static const char pattern[] = "FILL";
    uint8_t filler[kFillerBytes];
    for (int k = 0; k < kFillerBytes; ++k) filler[k] = uint8_t(pattern[k % 4]);
    put(sink, filler, sizeof filler);
  }

  Scene scene = makeScene(opts.seed, opts.nmeas);
  Timeline tl = makeTimeline(opts);
  const bool timed = opts.nbytes == 8;
  for (uint64_t scan = 1; scan <= opts.scans && !sinkFull(sink); ++scan) {
    uint8_t sync[2];
    put16(sync, syncseqFor(opts, scan));
    put(sink, sync, 2);
    beginBlock(scene, scan);
    double offset = blockOffset(tl, scan);
    for (int i = 0; i < opts.nmeas; ++i) {
      Sample m = sampleAt(scene, i);
      uint8_t rec[8];
      put16(rec, m.irange);
      rec[2] = uint8_t(m.ibyte);
      put16(rec + 3, m.iangle);
      if (timed) {
        uint32_t c = timerCount(tl, scan, i, offset);
        rec[5] = uint8_t(c);
        rec[6] = uint8_t(c >> 8);
        rec[7] = uint8_t(c >> 16);
      }
      put(sink, rec, std::size_t(opts.nbytes));
    }
  }
}

}  // namespace scangen
