/*
 * Builds small scanner files byte by byte and the console texts the whole-run tests compare
 * against. header() and blocks() lay out little-endian fields, and noHeaderFile() puts a 1674-byte
 * zero lead before blocks of 208 records. The text helpers format the dialogue, the header report
 * and the listing lines the program should print.
 */
#include "recordings.h"

#include <cstdio>
#include <cstring>

const std::string kExampleRecord("\x10\x27\xFE\x39\x30\x50\xC3\x00", 8);

// Fills the name field to 72 characters with spaces: "scan.bin" (8 characters) gets 64.
std::string padded(const std::string& name) { return name + std::string(72 - name.size(), ' '); }

std::string dialogue(const std::string& name) {
  return "input: Riegl file\r\n" + padded(name) + "\r\ninput hr,min,firstscan,lastscan,lheader";
}

// Writes v low byte first; 1666 gives 0x82 then 0x06.
static void put16(std::string& s, std::size_t at, int v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

std::string header(int nbytes, int nmeas, int angleid, int bytesPerScan) {
  std::string h(47, '\0');
  h[0] = 47;
  // A negative bytesPerScan derives the block size as the 2-byte syncseq plus the records: 8-byte
  // records, 208 per scan, give 1666.
  put16(h, 4, bytesPerScan < 0 ? 2 + nbytes * nmeas : bytesPerScan);
  put16(h, 10, nbytes);
  put16(h, 12, nmeas);
  const float units[3] = {0.008f, 0.01f, 1e-5f};
  // The three floats are copied in host byte order into bytes 34 to 45, so byte 46 is left for
  // angleid.
  std::memcpy(&h[34], units, sizeof units);
  h[46] = static_cast<char>(angleid);
  return h;
}

std::string blocks(int count, int nmeas, const std::string& record, int syncseq) {
  std::string s;
  for (int b = 0; b < count; ++b) {
    // Every block starts with syncseq, low byte first, then nmeas copies of the record.
    s += static_cast<char>(syncseq & 0xff);
    s += static_cast<char>((syncseq >> 8) & 0xff);
    for (int i = 0; i < nmeas; ++i) s += record;
  }
  return s;
}

std::string noHeaderFile(int count, const std::string& record, int syncseq) {
  return std::string(1674, '\0') + blocks(count, 208, record, syncseq);
}

bool wholeListingLines(const std::string& listing) {
  // A listing line is 59 characters plus CR LF, 61 bytes, so any other total fails before the
  // lines are checked.
  if (listing.size() % 61 != 0) return false;
  for (std::size_t at = 0; at < listing.size(); at += 61)
    if (listing.compare(at + 59, 2, "\r\n") != 0 || listing.find('\n', at) != at + 60) return false;
  return true;
}

std::string headerReport(int nbytes, int nmeas, int bytesPerScan, int hbytes) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\r\n\r\nRIEGL HEADER bytes:%4d, bytes pr scan:%5d bytes pr meas:%5d\r\n"
                "measurements per scan:%5d\r\n"
                "range,angle and timer units:    0.008000    0.010000    0.000010\r\n",
                hbytes, bytesPerScan, nbytes, nmeas);
  return buf;
}

const std::string kNotes =
    "\r\n(note: thr approximate when skipping scans - 40 Hz assumed)"
    "\r\ncentral scan points every 2 min:\r\n";

std::string exampleLine(int scanno, int i) {
  char line[80];
  std::snprintf(line, sizeof line, "%7d%4d   80.000  -2   46.900     0  0.50000 10.0001389", scanno, i);
  return line;
}

std::string exampleListing(int firstScan, int blocks) {
  std::string out;
  // Each block gives 208 lines; firstScan 3 with 2 blocks gives blocks 3 and 4, 416 lines.
  for (int b = firstScan; b < firstScan + blocks; ++b)
    for (int i = 1; i <= 208; ++i) out += exampleLine(b, i) + "\r\n";
  return out;
}
