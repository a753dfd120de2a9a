// The field renderer on arbitrary values, widths 1 to 255 and decimals 0 to
// 255, against the slow exact reference renderer: any difference is a crash.
// Input: byte 0 chooses the field kind (64-bit real, 32-bit real, integer),
// byte 1 the width, byte 2 the decimals, then the value's bytes (8, 4 or 4,
// little-endian, zero-filled when short).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "field.h"
#include "reference_fixed.h"

namespace {

uint64_t littleEndian(const uint8_t* p, std::size_t n) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

[[noreturn]] void differ(const char* kind, int w, int d, const std::string& want,
                         const std::string& got) {
  fprintf(stderr, "%s w=%d d=%d\n  want \"%s\"\n  got  \"%s\"\n", kind, w, d, want.c_str(),
          got.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  int kind = data[0] % 3;
  int w = data[1] == 0 ? 1 : data[1];
  int d = data[2];
  uint8_t value[8] = {};
  std::memcpy(value, data + 3, size - 3 < 8 ? size - 3 : 8);

  // Exactly w bytes, so a write past the field is caught by the sanitizer.
  std::vector<char> field(static_cast<std::size_t>(w));
  std::string want;
  const char* name = "";
  if (kind == 0) {
    uint64_t bits = littleEndian(value, 8);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    renderFixed(field.data(), w, d, x);
    want = reference::fixed64(w, d, x);
    name = "F64";
  } else if (kind == 1) {
    uint32_t bits = static_cast<uint32_t>(littleEndian(value, 4));
    float x;
    std::memcpy(&x, &bits, sizeof x);
    renderFixed32(field.data(), w, d, x);
    want = reference::fixed32(w, d, x);
    name = "F32";
  } else {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(littleEndian(value, 4)));
    renderInteger(field.data(), w, v);
    want = reference::integerField(w, v);
    name = "I";
  }
  std::string got(field.data(), field.size());
  if (got != want) differ(name, w, d, want, got);
  return 0;
}
