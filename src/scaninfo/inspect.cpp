#include "inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>

#include "foreign.h"
#include "platform.h"
#include "scan_file_name.h"
#include "timer_events.h"

namespace scaninfo {

namespace {

constexpr double kBlocksPerSecond = 40;
constexpr double kPeriod = 0.025;
// Blocks whose syncseq decides whether a layout fits the file.
constexpr int64_t kProbeBlocks = 16;
// Whole blocks per read: large reads, bounded memory.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr int64_t kLargestReadable = INT32_MAX;  // what 32-bit positions reach

// A layout scanlist can step through block after block.
bool walkable(const ScanLayout& l) {
  return l.nmeas <= 0 || l.nbytes == 8 || l.nbytes == 5;
}

// Bytes a block takes in the scan loop: its syncseq, and the records when
// there are any.
int64_t blockBytesOf(const ScanLayout& l) {
  return 2 + (l.nmeas > 0 ? int64_t{l.nbytes} * l.nmeas : 0);
}

struct Source {
  int64_t size;
  ReadAt read;
  void* ctx;
  int err = 0;  // a read that failed: errno, or kShrank
};

// Fewer bytes than the size measured at the start: the file was cut shorter
// while it was read, which no disk error explains.
constexpr int kShrank = -1;

int readError(int64_t got) { return got < 0 ? static_cast<int>(-got) : kShrank; }

std::string readFailure(const char* what, int err) {
  return err == kShrank ? "the file got shorter while it was read" : systemError(what, err);
}

// The syncseq at a 1-based position, when the file has both its bytes.
bool syncseqAt(Source& src, int64_t pos, int16_t& value) {
  if (pos < 1 || pos + 1 > src.size) return false;
  unsigned char b[2];
  int64_t got = src.read(src.ctx, b, 2, pos - 1);
  if (got != 2) {
    if (src.err == 0) src.err = readError(got);
    return false;
  }
  value = decodeSyncseq(b);
  return true;
}

struct Probe {
  bool measures = false;  // the layout has records scanlist can read
  int64_t checked = 0;
  int64_t matched = 0;
  // Blocks without records (nmeas 0 or less) fit any run of equal bytes:
  // no recording is made of them.
  bool fits() const { return measures && matched > 0 && 2 * matched > checked; }
};

// The syncseqs of the first blocks of a layout that starts at `first`.
Probe probe(Source& src, const ScanLayout& l, int64_t first) {
  Probe p;
  // A record size scanlist refuses still tells where blocks would begin.
  p.measures = l.nmeas > 0 && l.nbytes > 0;
  int64_t step = blockBytesOf(l);
  for (int64_t k = 0; k < kProbeBlocks; ++k) {
    int16_t v;
    if (!syncseqAt(src, first + k * step, v)) break;
    ++p.checked;
    if (v == expectedSyncseq(l)) ++p.matched;
  }
  return p;
}

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

bool usualUnit(float u) { return std::isfinite(u) && u > 0; }

void judgeHeaderFields(Inspection& info) {
  const ScanHeader& h = info.header;
  auto& odd = info.headerOddities;
  if (h.hbytes != kHeaderLength) odd.push_back(text("header-bytes value %d, not 47", h.hbytes));
  if (h.nbytes != 8 && h.nbytes != 5)
    odd.push_back(text("%d bytes per measurement, not 8 or 5", h.nbytes));
  if (h.nmeas <= 0) odd.push_back(text("%d measurements per scan", h.nmeas));
  int16_t stated = static_cast<int16_t>(2 + h.nbytes * h.nmeas);
  if (h.scanbytes != stated)
    odd.push_back(text("bytes per scan %d, where its measurements make %d", h.scanbytes,
                       2 + h.nbytes * h.nmeas));
  if (!usualUnit(h.urange) || !usualUnit(h.uangle) || !usualUnit(h.utimer))
    odd.push_back(text("units %g, %g, %g", h.urange, h.uangle, h.utimer));
  if (h.angleid != kUsualAngleid)
    odd.push_back(text("angleid %d, not 4 (scanlist warns and goes on)", h.angleid));
  // Header or not is decided by the layout values; the others are reported.
  info.looksLikeHeader = h.nbytes > 0 && h.nmeas > 0 && usualUnit(h.urange) &&
                         usualUnit(h.uangle) && usualUnit(h.utimer) &&
                         (h.hbytes == kHeaderLength || h.scanbytes == stated);
}

// What a run with the given layout meets in its first blocks, in words.
std::string outcome(const ScanLayout& l, const Probe& p) {
  if (!walkable(l)) return "it stops at the first record with \"*** header nbytes wrong\"";
  if (l.nmeas <= 0) return "it reads no measurement at all";
  if (p.checked == 0) return "it finds no scan block and fails reading past the end of the file";
  if (p.checked == p.matched) return "it reads the same blocks";
  return text("syncseq warnings in %lld of the first %lld blocks, and a meaningless listing",
              static_cast<long long>(p.checked - p.matched), static_cast<long long>(p.checked));
}

void chooseLayout(Source& src, Inspection& info) {
  const ScanLayout plain = defaultLayout();
  Probe headerProbe, plainProbe = probe(src, plain, kFirstBlockNoHeader);
  ScanLayout fromHeader;
  if (info.headerPossible) {
    fromHeader = layoutOf(info.header);
    headerProbe = probe(src, fromHeader, kHeaderLength + 1);
  }
  info.headerFits = headerProbe.fits();
  info.plainFits = plainProbe.fits();

  if (info.headerFits != info.plainFits)
    info.hasHeader = info.headerFits;
  else
    info.hasHeader = info.looksLikeHeader;

  if (info.hasHeader) {
    info.layout = fromHeader;
    info.firstBlockByte = kHeaderLength + 1;
    info.otherAnswer = "lheader f would read blocks of 208 8-byte records from byte 1675: " +
                       outcome(plain, plainProbe);
  } else {
    info.layout = plain;
    info.firstBlockByte = kFirstBlockNoHeader;
    if (!info.headerPossible)
      info.otherAnswer = "lheader t stops with \"*** end of file met in header\"";
    else
      info.otherAnswer = text("lheader t would read the first 47 bytes as a header of %d-byte "
                              "records, %d a block: ",
                              info.header.nbytes, info.header.nmeas) +
                         outcome(fromHeader, headerProbe);
  }

  // Where the likely answer is not the right one, or no answer is.
  if (info.headerFits && info.plainFits)
    info.warnings.push_back(
        "the scan blocks line up both after a header and without one; check which the recorder "
        "wrote (answered lheader " + std::string(info.hasHeader ? "t" : "f") + " here)");
  else if (!info.headerFits && !info.plainFits)
    info.warnings.push_back(
        "the syncseq markers line up neither after a header nor without one: the file may be "
        "damaged or of another layout");
  else if (!info.hasHeader && info.looksLikeHeader)
    info.warnings.push_back(
        "the first 47 bytes look like a header, but the scan blocks line up only without one: "
        "answer lheader f");
  else if (info.hasHeader && !info.looksLikeHeader)
    info.warnings.push_back(
        "the scan blocks line up after a header whose fields are unusual: answer lheader t");
  if (!info.hasHeader) {
    // Header-less 5-byte records cannot be read: without a header 8 is assumed.
    ScanLayout five = plain;
    five.nbytes = 5;
    if (probe(src, five, kFirstBlockNoHeader).fits())
      info.warnings.push_back(
          "the blocks look like 5-byte records without a header; scanlist reads a header-less "
          "file as 8-byte records and cannot convert this one");
  }
}

struct Walk {
  Source& src;
  Inspection& info;
  TimeTracker tracker;
  TimerEvents events;
  std::unique_ptr<unsigned char[]> buffer;
  double firstTime = 0;  // reconstructed time of the first measurement
};

void walkBlock(Walk& w, int64_t block, const unsigned char* b) {
  Inspection& info = w.info;
  const ScanLayout& l = info.layout;
  if (decodeSyncseq(b) != expectedSyncseq(l)) info.syncseq.add(block);
  if (!info.timer.timed) return;
  const unsigned char* rec = b + 2;
  for (int32_t i = 1; i <= l.nmeas; ++i, rec += 8) {
    double traw = timerTime(l, decodeTimer(rec));
    TimedMeasurement t = timeMeasurement(w.tracker, i, block == 1, traw);
    if (block == 1 && i == 1) w.firstTime = t.tacc + w.tracker.nsec;
    if (wanted(w.events, i, t.decision)) step(w.events, block, i, t, traw);
  }
}

void walkBlocks(Source& src, Inspection& info) {
  const ScanLayout& l = info.layout;
  Walk w{src, info, makeTimeTracker(l.nmeas, 0.0, 1), TimerEvents{&info.timer}, nullptr};
  info.timer.timed = l.nbytes == 8 && l.nmeas > 0;
  int32_t nsecStart = w.tracker.nsec;
  int64_t perChunk = std::max<int64_t>(1, static_cast<int64_t>(kChunkBytes) / info.blockBytes);
  perChunk = std::min(perChunk, std::max<int64_t>(1, info.wholeBlocks));
  w.buffer.reset(new unsigned char[static_cast<std::size_t>(perChunk * info.blockBytes)]);
  int64_t offset = info.firstBlockByte - 1;
  for (int64_t done = 0; done < info.wholeBlocks;) {
    int64_t count = std::min(perChunk, info.wholeBlocks - done);
    std::size_t want = static_cast<std::size_t>(count * info.blockBytes);
    int64_t got = src.read(src.ctx, w.buffer.get(), want, offset);
    if (got != static_cast<int64_t>(want)) {
      src.err = readError(got);
      return;
    }
    for (int64_t k = 0; k < count; ++k)
      walkBlock(w, done + k + 1, w.buffer.get() + k * info.blockBytes);
    done += count;
    offset += static_cast<int64_t>(want);
  }
  if (!info.timer.timed || info.wholeBlocks == 0) return;
  finish(w.events);
  w.firstTime -= w.events.firstValueOff;
  info.timer.newSeconds = static_cast<int64_t>(w.tracker.nsec) - nsecStart;
  double lastTime = w.tracker.tlast + w.tracker.nsec;
  double span = static_cast<double>(info.wholeBlocks - 1) * kPeriod + (l.nmeas - 1) * w.tracker.dt;
  info.timer.driftSeconds = (lastTime - w.firstTime) - span;
  // Timer counts are 1e-5 s: nothing finer is a drift.  Nor is one count:
  // the first and the last value each lie up to a count below the time
  // they stand for, so a clean recording's span may differ by one.
  info.timer.driftSeconds = std::nearbyint(info.timer.driftSeconds * 1e5) / 1e5 + 0.0;
  if (std::fabs(info.timer.driftSeconds) < 1.5e-5) info.timer.driftSeconds = 0;
}

// A file in which no layout lines up and whose first bytes say it is
// something else: ok false, with what it looks like.
bool judgeForeign(Source& src, Inspection& info) {
  std::size_t n = static_cast<std::size_t>(std::min<int64_t>(src.size, kForeignSample));
  std::unique_ptr<unsigned char[]> head(new unsigned char[n + 1]);
  int64_t got = n == 0 ? 0 : src.read(src.ctx, head.get(), n, 0);
  if (got != static_cast<int64_t>(n)) return false;  // the walk meets the failure again
  info.foreign = foreignKind(head.get(), n, static_cast<int64_t>(n) == src.size);
  if (info.foreign.empty()) return false;
  info.ok = false;
  info.error = info.foreign + ", not a scanner recording";
  return true;
}

}  // namespace

std::string systemError(const char* what, int err) {
  return std::string(what) + ": " + plat::errorText(err);
}

void inspectBytes(Inspection& info, int64_t size, ReadAt read, void* ctx) {
  Source src{size, read, ctx};
  info.size = size;
  info.headerPossible = size >= kHeaderLength;
  if (info.headerPossible) {
    unsigned char h[kHeaderLength];
    int64_t got = read(ctx, h, sizeof h, 0);
    if (got != kHeaderLength) {
      info.ok = false;
      info.error = readFailure("cannot read the first bytes", readError(got));
      return;
    }
    info.header = decodeHeader(h);
    judgeHeaderFields(info);
  }
  chooseLayout(src, info);
  if (!info.headerFits && !info.plainFits && judgeForeign(src, info)) return;

  const ScanLayout& l = info.layout;
  info.convertible = walkable(l) ? Convertible::Yes : Convertible::NbytesWrong;
  info.blockBytes = walkable(l) ? blockBytesOf(l) : 2 + int64_t{l.nbytes} * l.nmeas;
  int64_t after = std::max<int64_t>(0, size - (info.firstBlockByte - 1));
  if (info.convertible == Convertible::Yes) {
    info.wholeBlocks = after / info.blockBytes;
    info.trailingBytes = after % info.blockBytes;
    info.durationSeconds = static_cast<double>(info.wholeBlocks) / kBlocksPerSecond;
    walkBlocks(src, info);
  } else {
    info.trailingBytes = after;
    info.warnings.push_back(text(
        "the header gives %d bytes per measurement: scanlist stops at the first record with "
        "\"*** header nbytes wrong\"",
        l.nbytes));
  }
  if (src.err != 0) {
    info.ok = false;
    info.error = readFailure("read failed", src.err);
    return;
  }

  if (info.convertible == Convertible::Yes && info.wholeBlocks == 0)
    info.warnings.push_back("no whole scan block: no lastscan converts this file");
  if (info.syncseq.count > 0 && 2 * info.syncseq.count > info.wholeBlocks)
    info.warnings.push_back("most syncseq markers are wrong: the layout does not fit these bytes");
  if (info.timer.timed && std::fabs(info.timer.driftSeconds) >= 0.5)
    info.warnings.push_back(text(
        "the reconstructed times end %.3f s off the block count (40 blocks a second): whole seconds "
        "were lost or gained",
        info.timer.driftSeconds));
  if (size > kLargestReadable)
    info.warnings.push_back("scanlist refuses files of 2 GiB or more");
  info.ok = true;
}

std::string nameTrouble(const std::string& name) {
  if (name.find_first_of("\r\n") != std::string::npos)
    return "the name holds a line end: it cannot be typed at the dialogue";
  if (name.size() > 72)
    return "the name is longer than 72 characters, and scanlist reads only 72: give it a shorter "
           "name (a link, or run from the file's directory)";
  if (!name.empty() && name.back() == ' ') return "the name ends in a blank, which scanlist drops";
  if (!name.empty() && !scanFileNameAccepted(name))
    return "scanlist refuses this name as typed (a separator at its end, after a blank or before "
           "another '/'): give it another name";
  return "";
}

const std::string& dialogueName(const Inspection& info) {
  return info.compression.empty() ? info.path : info.decompressedName;
}

std::string answerValues(const Inspection& info, const std::string& hr, const std::string& min) {
  if (!info.ok || info.convertible != Convertible::Yes || info.wholeBlocks == 0 ||
      info.wholeBlocks > INT32_MAX)
    return "";
  return hr + " " + min + " 1 " + std::to_string(info.wholeBlocks) + " t " + (info.hasHeader ? "t" : "f");
}

}  // namespace scaninfo
