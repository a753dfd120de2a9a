// Small scanner files built byte by byte, and the console texts every run
// starts with, shared by the whole-run tests.
#pragma once

#include <string>

// The example record: range count 10000, byte -2, angle count 12345, timer
// count 50000.
extern const std::string kExampleRecord;

// The 72-character name field the dialogue fills from a typed name.
std::string padded(const std::string& name);
// Standard output, redirected, from the first prompt to the parameter prompt.
std::string dialogue(const std::string& name = "scan.bin");

// A 47-byte header with units 0.008, 0.01 and 1e-5 (single precision).
std::string header(int nbytes, int nmeas, int angleid = 4, int bytesPerScan = -1);
// `count` scan blocks of `nmeas` copies of `record` after the given syncseq.
std::string blocks(int count, int nmeas, const std::string& record, int syncseq);
// A file without header: 1674 bytes before the first of `count` blocks of
// 208 records.
std::string noHeaderFile(int count, const std::string& record = kExampleRecord, int syncseq = 1664);

// Console text of the header report of header(nbytes, nmeas): from the
// pending line end of the parameter prompt to the end of the units line.
std::string headerReport(int nbytes, int nmeas, int bytesPerScan, int hbytes = 47);
// The two note lines and the central-point heading, as they follow the start
// epoch on the console, up to the empty line's pending line end.
extern const std::string kNotes;

// The listing line of the example record at `i` of block `scanno` (nsec 0,
// start epoch 10), without its line end; and whole blocks of them, with
// line ends, from block `firstScan` on.
std::string exampleLine(int scanno, int i);
std::string exampleListing(int firstScan, int blocks = 1);

// True when the listing is nothing but whole 59-character lines with CR LF.
bool wholeListingLines(const std::string& listing);
