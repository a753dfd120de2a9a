// The decompressing reader against the formats' own tools: what they write
// comes back byte for byte, whatever the size of the reads; concatenated
// frames read as one; a cut, a changed byte or trailing junk is a failure of
// the right kind, never bytes passed off as the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "compressed.h"
#include "harness.h"

namespace {

using compressed::Failure;
using compressed::Format;

struct Source {
  std::string bytes;
  std::size_t at = 0;
  std::size_t most = SIZE_MAX;  // largest piece handed out at once
  int errAt = -1;               // a pull that fails once this many bytes were given
};

int64_t pull(void* ctx, void* buf, std::size_t n) {
  auto& s = *static_cast<Source*>(ctx);
  if (s.errAt >= 0 && s.at >= static_cast<std::size_t>(s.errAt)) return -EIO;
  std::size_t k = std::min({n, s.most, s.bytes.size() - s.at});
  std::memcpy(buf, s.bytes.data() + s.at, k);
  s.at += k;
  return static_cast<int64_t>(k);
}

struct Result {
  std::string data;
  Failure failure = Failure::None;
  std::string message;
};

Result decodeAll(Format f, Source src, std::size_t readSize) {
  Result r;
  compressed::DecoderPtr d = compressed::openDecoder(f, pull, &src);
  if (!d) {
    r.failure = Failure::Memory;
    return r;
  }
  std::string buf(readSize, '\0');
  for (;;) {
    int64_t got = compressed::readDecoded(*d, buf.data(), buf.size());
    if (got < 0) {
      r.failure = compressed::decoderError(*d).failure;
      r.message = compressed::decoderError(*d).message;
      EXPECT_EQ(compressed::readDecoded(*d, buf.data(), buf.size()), -1);  // it stays failed
      return r;
    }
    if (got == 0) return r;
    r.data.append(buf.data(), static_cast<std::size_t>(got));
  }
}

// Bytes that compress, but not to nothing.
std::string sample(std::size_t n) {
  std::string s;
  for (uint32_t x = 7; s.size() < n;) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>((x >> 28) + 'a');
  }
  return s;
}

struct Tool {
  Format format;
  const char* command;
};
const Tool kTools[] = {{Format::Zstd, "zstd -q -c"}, {Format::Gzip, "gzip -c"}, {Format::Xz, "xz -c"}};

TEST(Compressed, MagicBytes) {
  struct Row {
    std::string head;
    Format format;
  };
  const Row rows[] = {
      {std::string("\x28\xb5\x2f\xfd\x04\x00", 6), Format::Zstd},
      {std::string("\x1f\x8b\x08\x00\x00\x00", 6), Format::Gzip},
      {std::string("\xfd" "7zXZ\x00", 6), Format::Xz},
      {std::string("\x1f\x8b", 2), Format::None},        // too short to tell
      {std::string("\x1f\x8b\x09\x00", 4), Format::None},  // not deflate
      {std::string("\xfd" "7zXY\x00", 6), Format::None},
      {std::string("\x2f\x00\x00\x00\x82\x06", 6), Format::None},  // a recording's header
      {"", Format::None},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(visible(r.head));
    EXPECT_EQ(compressed::formatOf(reinterpret_cast<const unsigned char*>(r.head.data()), r.head.size()),
              r.format);
  }
}

TEST(Compressed, WhatTheToolsWriteComesBack) {
  const std::string data = sample(300000) + std::string(200000, '\0');
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.command);
    ASSERT_TRUE(compressed::available(t.format));
    const std::string packed = compressWith(t.command, data);
    ASSERT_EQ(compressed::formatOf(reinterpret_cast<const unsigned char*>(packed.data()), packed.size()),
              t.format);
    for (std::size_t readSize : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
      for (std::size_t most : {SIZE_MAX, std::size_t{1}}) {
        SCOPED_TRACE(std::to_string(readSize) + " " + std::to_string(most));
        if (readSize == 7 && most == 1) continue;  // slow, and adds nothing
        Source src{packed};
        src.most = most;
        Result r = decodeAll(t.format, src, readSize);
        EXPECT_EQ(r.failure, Failure::None) << r.message;
        EXPECT_TRUE(r.data == data) << r.data.size();
      }
    }
    // Two compressed pieces one after the other read as their data joined.
    const std::string second = sample(1000);
    Result joined = decodeAll(t.format, Source{packed + compressWith(t.command, second)}, 65536);
    EXPECT_EQ(joined.failure, Failure::None) << joined.message;
    EXPECT_TRUE(joined.data == data + second);
    // Nothing inside.
    Result empty = decodeAll(t.format, Source{compressWith(t.command, "")}, 65536);
    EXPECT_EQ(empty.failure, Failure::None);
    EXPECT_EQ(empty.data, "");
  }
}

TEST(Compressed, DamageIsAFailureOfItsKind) {
  const std::string data = sample(200000);
  for (const Tool& t : kTools) {
    SCOPED_TRACE(t.command);
    const std::string packed = compressWith(t.command, data);
    struct Row {
      const char* what;
      Source src;
      Failure failure;
    };
    std::string flipped = packed;
    flipped[flipped.size() / 2] ^= 0x55;
    std::string lastFlipped = packed;
    lastFlipped[lastFlipped.size() - 5] ^= 0x01;  // the check value near the end
    Source failing{packed};
    failing.errAt = static_cast<int>(packed.size() / 2);
    const Row rows[] = {
        {"cut in the middle", Source{packed.substr(0, packed.size() / 2)}, Failure::Truncated},
        {"cut by one byte", Source{packed.substr(0, packed.size() - 1)}, Failure::Truncated},
        {"only the magic bytes", Source{packed.substr(0, 6)}, Failure::Truncated},
        {"a byte changed", Source{flipped}, Failure::Corrupt},
        {"the check changed", Source{lastFlipped}, Failure::Corrupt},
        {"junk after the end", Source{packed + "junk after it"}, Failure::Corrupt},
        {"the reading fails", failing, Failure::Read},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      Result got = decodeAll(t.format, r.src, 65536);
      EXPECT_EQ(got.failure, r.failure) << got.message;
      // Cut data gives a start of the data, no more.
      if (r.failure != Failure::Corrupt) {
        EXPECT_EQ(data.compare(0, got.data.size(), got.data), 0);
      }
    }
  }
}

}  // namespace
