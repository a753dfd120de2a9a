// Header or not: as the user says, or as scaninfo judges it from the bytes.
#include "layout_choice.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "inspect.h"

namespace scanexport {

namespace {

struct Prefix {
  const unsigned char* bytes;
  std::size_t length;
};

int64_t readPrefix(void* ctx, void* buf, std::size_t n, int64_t offset) {
  const Prefix& p = *static_cast<const Prefix*>(ctx);
  if (offset < 0 || static_cast<std::size_t>(offset) >= p.length) return 0;
  n = std::min(n, p.length - static_cast<std::size_t>(offset));
  std::memcpy(buf, p.bytes + offset, n);
  return static_cast<int64_t>(n);
}

scaninfo::Inspection inspectPrefix(const std::string& path, const unsigned char* bytes, std::size_t n) {
  Prefix prefix{bytes, n};
  scaninfo::Inspection info;
  info.path = path;
  scaninfo::inspectBytes(info, static_cast<int64_t>(n), readPrefix, &prefix);
  return info;
}

}  // namespace

// The judgement looks at the header and the syncseq markers of the first 16
// scan blocks; for any layout that can be exported (records of 8 or 5
// bytes, at most 32767 of them a block) those lie within this many bytes,
// so the start of the recording judges as the whole of it does.
const std::size_t kJudgedBytes = 47 + 16 * (2 + 8 * 32767);

bool blocksLineUp(const unsigned char* bytes, std::size_t n) {
  scaninfo::Inspection info = inspectPrefix("", bytes, n);
  return info.ok && (info.headerFits || info.plainFits);
}

bool chooseLayout(const Options& o, Recording& rec, RecordingLayout& out, std::vector<std::string>& notes,
                  std::string& error) {
  bool header = o.header == HeaderChoice::Yes;
  if (o.header == HeaderChoice::Auto) {
    startReading(rec, 0, kJudgedBytes);
    std::size_t got;
    const unsigned char* bytes = take(rec, kJudgedBytes, got);
    if (!rec.error.empty()) {
      error = rec.error;
      return false;
    }
    scaninfo::Inspection info = inspectPrefix(o.recording, bytes, got);
    if (!info.ok) {
      error = info.error;
      return false;
    }
    header = info.hasHeader;
    if (info.headerFits == info.plainFits)
      notes.push_back(std::string(info.headerFits ? "the scan blocks line up both after a header and without one"
                                                  : "the syncseq markers line up neither after a header nor without one") +
                      "; read " + (header ? "with" : "without") + " a header (--header yes or no decides)");
  }
  if (!header) {
    out.layout = defaultLayout();
    out.firstBlock = kFirstBlockNoHeader - 1;
    return true;
  }
  startReading(rec, 0, kHeaderLength);
  std::size_t got;
  const unsigned char* h = take(rec, kHeaderLength, got);
  if (!rec.error.empty()) {
    error = rec.error;
    return false;
  }
  if (got < static_cast<std::size_t>(kHeaderLength)) {
    error = "shorter than the 47-byte header (" + std::to_string(got) + " bytes)";
    return false;
  }
  out.layout = layoutOf(decodeHeader(h));
  out.firstBlock = kHeaderLength;
  return true;
}

}  // namespace scanexport
