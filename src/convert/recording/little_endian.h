// Little-endian values from loose bytes, as the scanner file stores them.
#pragma once

#include <cstdint>

inline uint32_t le16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t le24(const unsigned char* p) {
  return le16(p) | (static_cast<uint32_t>(p[2]) << 16);
}

inline uint32_t le32(const unsigned char* p) {
  return le24(p) | (static_cast<uint32_t>(p[3]) << 24);
}

// A signed 16-bit word, two's complement.
inline int16_t les16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(le16(p)));
}
