#include "shown.h"

#include <cstdio>

namespace scangen {

namespace {

// Bytes of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0.
std::size_t sequenceLength(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) n = 2;
  else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // no overlong form
    if (c == 0xed) hi = 0x9f;  // no surrogate
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((p[k] & 0xc0) != 0x80) return 0;
  return n;
}

void escape(std::string& out, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

}  // namespace

std::string shown(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f || c == '\\') escape(out, c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = sequenceLength(p + i, text.size() - i);
    if (n == 0) {
      escape(out, c);
      ++i;
    } else if (n == 2 && c == 0xc2 && p[i + 1] <= 0x9f) {
      escape(out, p[i + 1]);  // a C1 control, as its code
      i += 2;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace scangen
