// The two files of a run: the scanner file, read a byte at a time at any
// position, and the listing file, written a line at a time.  The fields of
// both belong to the files layer; they are here only so that the per-byte
// read and the in-place line can be inline.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The read window and the listing buffer are there for speed alone: no
// result depends on their sizes.  128 KiB each, as measured (a system call
// per 128 KiB costs a few percent of copying the bytes; per 4 or 8 KiB it
// cost more than the rest of the run), and what copying tools use.
inline constexpr std::size_t kScanWindowBytes = 128 * 1024;
inline constexpr std::size_t kListingBufferBytes = 128 * 1024;

struct ScanFile {
  int fd = -1;
  int32_t size = 0;
  int32_t windowStart = 1;
  int32_t windowLength = 0;
  unsigned char window[kScanWindowBytes];
};

// Opens the scanner file from the 72-character name field, asking for a
// name when the field is blank.  Every failure ends the run.  The end
// sequence closes it.
void openScanFile(ScanFile& f, const char* nameField, std::size_t fieldLength);
// Loads the window around position n (1 <= n <= size); for the inline reads.
void refillWindow(ScanFile& f, int32_t n);

// Positions are 1-based.  The file holds fewer than 2^31 bytes, so every
// readable position fits 32 bits; wider positions are simply outside it.
//
// Guarded read: false for a position outside the file, nothing changed.
inline bool tryReadByte(ScanFile& f, int64_t n, unsigned char& byte) {
  uint64_t off = static_cast<uint64_t>(n) - static_cast<uint64_t>(f.windowStart);
  if (off < static_cast<uint64_t>(f.windowLength)) {
    byte = f.window[off];
    return true;
  }
  if (n < 1 || n > f.size) return false;
  refillWindow(f, static_cast<int32_t>(n));
  byte = f.window[n - f.windowStart];
  return true;
}
// The bytes n .. n + count - 1 when the window holds all of them, else null:
// a shortcut past per-byte reads that gives the same bytes.
inline const unsigned char* windowSpan(const ScanFile& f, int64_t n, int count) {
  uint64_t off = static_cast<uint64_t>(n) - static_cast<uint64_t>(f.windowStart);
  if (off + static_cast<uint64_t>(count) <= static_cast<uint64_t>(f.windowLength) &&
      off < static_cast<uint64_t>(f.windowLength))
    return f.window + off;
  return nullptr;
}
// Unguarded read: a position outside the file ends the run.
unsigned char readByte(ScanFile& f, int64_t n);

struct ListingFile {
  int fd = -1;
  bool readOnly = false;
  int refusal = 0;              // errno that refused writing, told at the first line
  bool regular = true;          // a regular file, which can be cut back
  bool written = false;
  bool emptied = false;         // the former content is gone: this run's bytes follow
  bool failed = false;          // a write was refused: the buffer is dropped
  int64_t flushed = 0;          // bytes that reached the file so far
  int64_t durable = 0;          // end of the last whole line that reached the file
  int64_t endMark = 0;          // end of the last complete line of this run
  std::size_t length = 0;       // bytes waiting in the buffer
  unsigned char buffer[kListingBufferBytes];
};

// Opens or creates "scanlist.out"; the end sequence closes it, cutting it
// back to the lines of this run.
void openListingFile(ListingFile& f);

// A line is built in place, in two steps: reserveLine gives room
// in the buffer for a line of n characters, n + 2 <= kListingBufferBytes
// (writing out the buffer first when the line does not fit after what it
// holds, so that only whole lines reach the file); the caller writes the n
// characters there, and commitLine adds the line end and counts the line.
// The first line of a run tests the right to write.
char* reserveLineSlow(ListingFile& f, std::size_t n);
inline char* reserveLine(ListingFile& f, std::size_t n) {
  if (f.written && n + 2 <= sizeof f.buffer - f.length)
    return reinterpret_cast<char*>(f.buffer + f.length);
  return reserveLineSlow(f, n);
}
inline void commitLine(ListingFile& f, std::size_t n) {
  unsigned char* p = f.buffer + f.length;
  p[n] = '\r';
  p[n + 1] = '\n';
  f.length += n + 2;
  // The interrupt handler counts a line only once it is whole in the buffer.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  f.endMark += static_cast<int64_t>(n) + 2;
  f.written = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
