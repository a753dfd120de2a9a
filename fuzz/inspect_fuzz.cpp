// scaninfo's inspection on arbitrary recording bytes, in memory.  After each:
// a refusal only as a file of another kind in which no layout lines up; the
// bytes are accounted for (the first block's position, the whole blocks and
// the bytes after them add up to the file), the lists hold at most their
// few first blocks, each within the whole blocks, an answer is given only for
// at least one whole block, and the text report is written without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inspect.h"
#include "report.h"

namespace {

struct Bytes {
  const uint8_t* data;
  std::size_t size;
};

int64_t readMemory(void* ctx, void* buf, std::size_t n, int64_t offset) {
  const Bytes& b = *static_cast<const Bytes*>(ctx);
  if (offset < 0 || static_cast<uint64_t>(offset) > b.size) return 0;
  std::size_t got = std::min(n, b.size - static_cast<std::size_t>(offset));
  if (got > 0) std::memcpy(buf, b.data + offset, got);
  return static_cast<int64_t>(got);
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkList(const scaninfo::Occurrences& o, int64_t blocks) {
  check(o.count >= static_cast<int64_t>(o.firstBlocks.size()));
  check(o.firstBlocks.size() <= scaninfo::kFirstFew);
  for (int64_t b : o.firstBlocks) check(b >= 1 && b <= blocks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Bytes bytes{data, size};
  scaninfo::Inspection info;
  info.path = "s";
  scaninfo::inspectBytes(info, static_cast<int64_t>(size), readMemory, &bytes);
  // Only a file in which no layout lines up may be called something else.
  if (!info.ok) {
    check(!info.foreign.empty() && !info.headerFits && !info.plainFits);
    return 0;
  }
  int64_t before = info.firstBlockByte - 1;
  if (info.convertible == scaninfo::Convertible::Yes) {
    check(info.blockBytes >= 2);
    if (static_cast<int64_t>(size) >= before)
      check(before + info.wholeBlocks * info.blockBytes + info.trailingBytes == static_cast<int64_t>(size));
    else
      check(info.wholeBlocks == 0 && info.trailingBytes == 0);
    check(info.trailingBytes < info.blockBytes);
  } else {
    check(info.wholeBlocks == 0);
  }
  checkList(info.syncseq, info.wholeBlocks);
  checkList(info.timer.replaced, info.wholeBlocks);
  checkList(info.timer.glitches, info.wholeBlocks);
  checkList(info.timer.jumps, info.wholeBlocks);
  checkList(info.timer.lateBlocks, info.wholeBlocks);
  check(info.timer.glitchesTaken <= info.timer.glitches.count);
  check(scaninfo::answerValues(info).empty() || info.wholeBlocks >= 1);
  check(!scaninfo::textReport(info).empty());
  return 0;
}
