#include "recording.h"

#include <cmath>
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

namespace {

// A timer shift of whole seconds leaves every count as it was.
bool shiftsTheTimer(double seconds) { return seconds != std::floor(seconds); }

Fault timerFault(const char* kind, uint64_t scan, int64_t index, double seconds) {
  Fault f;
  f.kind = kind;
  f.block = scan;
  f.index = index;
  f.size = seconds;
  return f;
}

// Where a cut short of the whole file falls: the block cut short (0 when
// in the header or filler) and the measurement (0: the syncseq word).
void recordCut(const Options& opts, Truth& truth) {
  const uint64_t first = opts.header ? kHeaderBytes : kFillerBytes;
  const uint64_t block = 2 + uint64_t(opts.nbytes) * uint64_t(opts.nmeas);
  // The whole file's size, which a count of blocks near 2^64 would wrap.
  const bool endless = opts.scans > (UINT64_MAX - first) / block;
  if (!opts.cut || (!endless && opts.cutBytes >= first + opts.scans * block)) return;
  Fault f;
  f.kind = "cut";
  f.size = double(opts.cutBytes);
  if (opts.cutBytes >= first) {
    uint64_t within = (opts.cutBytes - first) % block;
    f.block = (opts.cutBytes - first) / block + 1;
    f.index = within < 2 ? 0 : int64_t((within - 2) / uint64_t(opts.nbytes) + 1);
  }
  record(truth, f);
}

}  // namespace

void writeRecording(const Options& opts, ByteSink& sink, Truth& truth) {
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
  const uint16_t expected = expectedSyncseq(opts);
  for (uint64_t scan = 1; scan <= opts.scans && !sinkFull(sink); ++scan) {
    uint8_t sync[2];
    uint16_t syncseq = syncseqFor(opts, scan);
    put16(sync, syncseq);
    uint64_t before = sink.accepted;
    put(sink, sync, 2);
    if (syncseq != expected && sink.accepted - before == 2) {
      Fault f;
      f.kind = "syncseq";
      f.block = scan;
      f.hasValue = true;
      f.value = int16_t(syncseq);  // as a reader takes the word: signed
      f.expected = int16_t(expected);
      record(truth, f);
    }
    beginBlock(scene, scan);
    double offset = blockOffset(tl, scan);
    for (int i = 0; i < opts.nmeas; ++i) {
      Sample m = sampleAt(scene, i);
      uint8_t rec[8];
      put16(rec, m.irange);
      rec[2] = uint8_t(m.ibyte);
      put16(rec + 3, m.iangle);
      double glitch = 0;
      if (timed) {
        uint32_t c = timerCount(tl, scan, i, offset, glitch);
        rec[5] = uint8_t(c);
        rec[6] = uint8_t(c >> 8);
        rec[7] = uint8_t(c >> 16);
      }
      before = sink.accepted;
      put(sink, rec, std::size_t(opts.nbytes));
      // A fault is injected once the timer that carries it is in the file.
      if (!timed || sink.accepted - before != 8) continue;
      if (i == 0) {
        for (const TimeFault& j : opts.jumps)
          if (j.scan == scan && shiftsTheTimer(j.seconds)) record(truth, timerFault("jump", scan, 1, j.seconds));
        for (const TimeFault& l : opts.lates)
          if (l.scan == scan && shiftsTheTimer(l.seconds)) record(truth, timerFault("late", scan, 1, l.seconds));
      }
      if (glitch != 0) record(truth, timerFault("glitch", scan, i + 1, glitch));
    }
  }
  recordCut(opts, truth);
}

}  // namespace scangen
