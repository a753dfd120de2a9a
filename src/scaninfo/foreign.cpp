#include "foreign.h"

#include <cstdint>
#include <cstring>

namespace scaninfo {

namespace {

bool startsWith(const unsigned char* head, std::size_t n, const char* magic, std::size_t len,
                std::size_t at = 0) {
  return n >= at + len && std::memcmp(head + at, magic, len) == 0;
}

// Printable ASCII, the usual control characters of text, and UTF-8
// sequences; a NUL or any other control byte is not text.
bool isText(const unsigned char* p, std::size_t n, bool whole) {
  // One byte tells nothing: it is also the start of a header ("/", 47).
  if (n < 2) return false;
  std::size_t k = 0;
  while (k < n) {
    unsigned char c = p[k];
    if (c >= 0x20 && c < 0x7f) { ++k; continue; }
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1b) { ++k; continue; }
    std::size_t more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
    if (more == 0 || c == 0xc0 || c == 0xc1 || c > 0xf4) return false;
    if (k + more >= n) return !whole;  // a character cut by the end of the sample
    for (std::size_t j = 1; j <= more; ++j)
      if ((p[k + j] & 0xc0) != 0x80) return false;
    k += more + 1;
  }
  return true;
}

}  // namespace

std::string foreignKind(const unsigned char* h, std::size_t n, bool whole) {
  struct Magic {
    const char* bytes;
    std::size_t len;
    std::size_t at;
    const char* kind;
  };
  static const Magic magics[] = {
      {"\x89PNG\r\n\x1a\n", 8, 0, "a PNG image"},
      {"\xff\xd8\xff", 3, 0, "a JPEG image"},
      {"GIF87a", 6, 0, "a GIF image"},
      {"GIF89a", 6, 0, "a GIF image"},
      {"II*\0", 4, 0, "a TIFF image"},
      {"MM\0*", 4, 0, "a TIFF image"},
      {"%PDF-", 5, 0, "a PDF document"},
      {"\x7f" "ELF", 4, 0, "an ELF program or library"},
      {"MZ", 2, 0, nullptr},  // too short to tell alone; see below
      {"PK\x03\x04", 4, 0, "a zip archive"},
      {"PK\x05\x06", 4, 0, "a zip archive"},
      {"ustar", 5, 257, "a tar archive"},
      {"7z\xbc\xaf\x27\x1c", 6, 0, "a 7-Zip archive"},
      {"Rar!\x1a\x07", 6, 0, "a RAR archive"},
      {"BZh", 3, 0, nullptr},
      {"\x28\xb5\x2f\xfd", 4, 0, "zstd-compressed data"},
      {"\x1f\x8b\x08", 3, 0, "gzip-compressed data"},
      {"\xfd" "7zXZ\0", 6, 0, "xz-compressed data"},
      {"SQLite format 3\0", 16, 0, "an SQLite database"},
  };
  for (const Magic& m : magics) {
    if (!m.kind || !startsWith(h, n, m.bytes, m.len, m.at)) continue;
    return m.kind;
  }
  // bzip2: "BZh", the block size digit, and the first block's own magic.
  if (startsWith(h, n, "BZh", 3) && n >= 10 && h[3] >= '1' && h[3] <= '9' &&
      (std::memcmp(h + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
       std::memcmp(h + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0))
    return "bzip2-compressed data, which scaninfo does not read";
  // A Windows program: "MZ" and the offset of its "PE" header.
  if (startsWith(h, n, "MZ", 2) && n >= 64) {
    uint32_t pe = h[60] | h[61] << 8 | h[62] << 16 | static_cast<uint32_t>(h[63]) << 24;
    if (pe <= n - 4 && std::memcmp(h + pe, "PE\0\0", 4) == 0) return "a Windows program or library";
  }
  if (isText(h, n, whole)) return "a text file";
  return "";
}

}  // namespace scaninfo
