// What a recording holds, found without converting it: whether it begins
// with a header, its layout, how many whole scan blocks it has, and the
// syncseq and timer trouble a conversion of all of them will meet.  The bytes
// are decoded and timed by the conversion's own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "time_tracker.h"

namespace scaninfo {

// How many lists keep of the block numbers where something happened.
inline constexpr std::size_t kFirstFew = 10;

struct Occurrences {
  int64_t count = 0;
  std::vector<int64_t> firstBlocks;  // numbered from 1, each once, at most kFirstFew
  void add(int64_t block) {
    if (firstBlocks.size() < kFirstFew && (firstBlocks.empty() || firstBlocks.back() != block))
      firstBlocks.push_back(block);
    ++count;
  }
};

// The time reconstruction over every whole block, as a conversion of all of
// them from block 1 does it.
struct TimerReport {
  bool timed = false;        // 8-byte records carry a timer
  Occurrences replaced;      // values put aside for their prediction
  Occurrences glitches;      // short disturbances after which the times return
  int64_t glitchesTaken = 0; // of those, ones in which an off value reaches thr
  Occurrences jumps;         // lasting jumps, by the block where they begin
  Occurrences lateBlocks;    // blocks that start off time, the next one on time
  int64_t newSeconds = 0;    // seconds the reconstruction counts
  double driftSeconds = 0;   // reconstructed span minus the span of the blocks
};

// What the conversion does with the chosen layout.
enum class Convertible {
  Yes,
  NbytesWrong,  // stops with "*** header nbytes wrong" at the first record
};

struct Inspection {
  std::string path;
  bool ok = false;      // the file could be read, and holds what may be a recording
  std::string error;    // why not
  std::string foreign;  // what it is instead, when plainly not a recording ("a text file")

  // "zstd", "gzip" or "xz" when the file holds its recording compressed:
  // the rest is of the recording inside.  Empty for a plain file.
  std::string compression;
  int64_t compressedSize = 0;  // the file's own size, when compressed
  std::string decompressedName;  // what the format's tool names the recording; may be empty
  std::string decompressTool;    // the command that writes it, e.g. "zstd -d"

  int64_t size = 0;  // of the recording

  // The first 47 bytes read as a header (when the file has that many).
  bool headerPossible = false;
  ScanHeader header;
  std::vector<std::string> headerOddities;  // fields unlike a usual header
  bool looksLikeHeader = false;
  // Whether the syncseq markers of the first blocks line up in each layout.
  bool headerFits = false;
  bool plainFits = false;

  bool hasHeader = false;  // the answer for lheader
  ScanLayout layout;
  int64_t firstBlockByte = 0;  // from 1
  int64_t blockBytes = 0;
  Convertible convertible = Convertible::Yes;

  int64_t wholeBlocks = 0;
  int64_t trailingBytes = 0;
  double durationSeconds = 0;  // at 40 blocks a second

  Occurrences syncseq;  // blocks whose syncseq is not the expected value
  TimerReport timer;

  std::string otherAnswer;  // what the other lheader answer would do
  std::vector<std::string> warnings;
};

// Reads `n` bytes at `offset` (from 0) into `buf`; the count read, or -errno.
using ReadAt = int64_t (*)(void* ctx, void* buf, std::size_t n, int64_t offset);

// Inspects `size` bytes readable through `read`; fills everything after
// `path`, `ok` and `error`.  A failed read sets ok false and error.
void inspectBytes(Inspection& info, int64_t size, ReadAt read, void* ctx);

// Opens and inspects a file by name, a compressed one through its
// decompressed bytes.  A name that is missing, not a regular file or
// unreadable, damaged compressed data, or a file that is plainly something
// else gives ok false and a message in `error`.
Inspection inspectFile(const std::string& path);

// The name to type at the dialogue: the recording's own, or for a
// compressed one the decompressed file's (empty when it has none).
const std::string& dialogueName(const Inspection& info);

// Why the dialogue cannot take a name as it is; empty when it can.
std::string nameTrouble(const std::string& name);

// "what: the system's text for err".
std::string systemError(const char* what, int err);

// The values line of the dialogue answer that converts every whole block,
// e.g. "HR MIN 1 400 t t", or with the hour and minutes given "7 45.5 1 400
// t t"; empty when no answer does.
std::string answerValues(const Inspection& info, const std::string& hr = "HR",
                         const std::string& min = "MIN");

}  // namespace scaninfo
