// The conversion: whole runs over small recordings built byte by byte
// (header report, both record layouts, wrong record sizes, cut files, scan
// ranges, listing on and off, start epochs, central points).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness.h"
#include "recordings.h"

namespace {

const std::string kRecord5("\x10\x27\xFE\x39\x30", 5);

// The header report and the empty line after it.
std::string report(int nbytes, int nmeas, int bytesPerScan) {
  return headerReport(nbytes, nmeas, bytesPerScan) + "\r\n";
}

// The summary after a clean run, as it follows the notes.
std::string summary(const char* epoch, int scans) {
  char buf[160];
  snprintf(buf, sizeof buf, "\r\nlast epoch read: %9s\r\nnumber of scans output on scanlist.out:%7d\r\n",
           epoch, scans);
  return buf;
}

struct WholeRun {
  const char* what;
  std::string file;
  std::string answers;
  std::string out;      // after the dialogue
  std::string err;
  int status;
  std::string listing;
  bool listingExists;
};

std::string lines5(int firstScan, int scans, int nmeas, int nsec, const char* thr) {
  std::string s;
  for (int b = 0; b < scans; ++b)
    for (int i = 1; i <= nmeas; ++i) {
      char buf[80];
      snprintf(buf, sizeof buf, "%7d%4d   80.000  -2   46.900%6d  0.00000%11s\r\n", firstScan + b, i,
               nsec, thr);
      s += buf;
    }
  return s;
}

// A listing line of the example record's range, byte and angle.
std::string line(int scanno, int i, const char* time, const char* thr) {
  char buf[80];
  snprintf(buf, sizeof buf, "%7d%4d   80.000  -2   46.900     0%9s%11s\r\n", scanno, i, time, thr);
  return buf;
}

// The example record with another timer count.
std::string timed(int count) {
  std::string r = kExampleRecord;
  r[5] = static_cast<char>(count & 0xff);
  r[6] = static_cast<char>((count >> 8) & 0xff);
  r[7] = static_cast<char>((count >> 16) & 0xff);
  return r;
}

// One block of 208 records at timer 0 but for a glitch (0.5 s) at 105, and
// its listing: the glitch's own time in the file.
std::string glitchAt105() {
  std::string b = blocks(1, 0, "", 1664);
  for (int i = 1; i <= 208; ++i) b += timed(i == 105 ? 50000 : 0);
  return b;
}
std::string glitchAt105Listing() {
  std::string s;
  for (int i = 1; i <= 208; ++i) s += line(1, i, i == 105 ? "0.50000" : "0.00000", "0.0333333");
  return s;
}

}  // namespace

TEST(Conversion, WholeRuns) {
  // 12 records of 5 bytes: spacing and gap lie within the tolerances, so
  // every timer value (0) is taken and thr stays on its second.
  const std::string b12 = blocks(1, 12, kRecord5, 60);
  auto times = [&](int n) { std::string s; for (int k = 0; k < n; ++k) s += b12; return s; };
  const WholeRun runs[] = {
      {"header, 5-byte records, angleid warning", header(5, 12, 5) + times(2), "scan.bin\n10 30 1 2 t t\n",
       report(5, 12, 62) + "*** warning: header angleid is not 4 !!\r\nfile start epoch: 10.50000" + kNotes +
           summary("10.50000", 2),
       "", 0, lines5(1, 2, 12, 0, "10.5000000"), true},
      {"firstscan 41 skips 40 blocks and starts at second 1", header(5, 12) + times(41),
       "scan.bin\n10 30 41 41 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + summary("10.50028", 1), "", 0,
       lines5(41, 1, 12, 1, "10.5002778"), true},
      {"firstscan 0 and lastscan below it convert one block", header(5, 12) + times(3),
       "scan.bin\n10 30 0 -5 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + summary("10.50000", 1), "", 0,
       lines5(1, 1, 12, 0, "10.5000000"), true},
      // 1.99999805 min is 0.0333333008 h: above the double 0.0333333 but not
      // above the spacing, the single-precision 0.0333333 (0.03333330154...).
      {"start just below the central-point spacing: no echo", header(5, 208) + blocks(1, 208, kRecord5, 1040),
       "scan.bin\n0 1.99999805 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:  0.03333" + kNotes + summary("0.03333", 1), "", 0, "", false},
      {"start just above the central-point spacing: echo", header(5, 208) + blocks(1, 208, kRecord5, 1040),
       "scan.bin\n0 2 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:  0.03333" + kNotes +
           "\r\n     1 105   80.000  -2   46.900     0  0.00000  0.0333333" + summary("0.03333", 1),
       "", 0, "", false},
      // Exactly the spacing apart (1.9999980926513672 min is the
      // single-precision 0.0333333 h) is not more than it, nor is NaN.
      {"start exactly at the central-point spacing: no echo", header(5, 208) + blocks(1, 208, kRecord5, 1040),
       "scan.bin\n0 1.9999980926513672 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:  0.03333" + kNotes + summary("0.03333", 1), "", 0, "", false},
      {"start NaN: no echo", header(5, 208) + blocks(1, 208, kRecord5, 1040), "scan.bin\n0 NaN 1 1 f t\n",
       report(5, 208, 1042) + "file start epoch:NaN      " + kNotes + summary("NaN      ", 1), "", 0, "",
       false},
      // A glitch replaced at measurement 105: the echo shows the accepted
      // time, the listing the timer's own.
      {"central point on a glitch", header(8, 208) + glitchAt105(), "scan.bin\n0 2 1 1 t t\n",
       report(8, 208, 1666) + "file start epoch:  0.03333" + kNotes +
           "\r\n     1 105   80.000  -2   46.900     0  0.00003  0.0333333" + summary("0.03333", 1),
       "", 0, glitchAt105Listing(), true},
      // t0 is min times the double nearest 1/60: 3e-06 min gives 4.99...e-08
      // h, where a division by 60 gives 5.0000000000000004e-08 (0.0000001).
      {"start epoch: minutes times 1/60", header(5, 12) + times(1), "scan.bin\n0 3e-06 1 1 t t\n",
       report(5, 12, 62) + "file start epoch:  0.00000" + kNotes + summary("0.00000", 1), "", 0,
       lines5(1, 1, 12, 0, "0.0000000"), true},
      // thr is the product rounded, then the sum rounded: 4.99...e-08 h here,
      // where one fused multiply-add gives 5.0000000000000004e-08.
      {"thr: product and sum rounded apart", header(8, 1) + blocks(1, 1, timed(13), 8),
       "scan.bin\n0 8.333333880679372e-07 1 1 t t\n",
       report(8, 1, 10) + "file start epoch:  0.00000" + kNotes + summary("0.00000", 1), "", 0,
       line(1, 1, "0.00013", "0.0000000"), true},
      // 8 x 4096 is 32768 in 32 bits; the syncseq 00 80 is -32768 in 16.
      {"syncseq compared in 32 bits", header(8, 4096, 4, 2) + blocks(1, 4096, kExampleRecord, -32768),
       "scan.bin\n10 0 1 1 f t\n",
       report(8, 4096, 2) + "file start epoch: 10.00000" + kNotes +
           "\r\n*** warning - syncseq not ok -32768 32768\r\n" + exampleLine(1, 105).substr(1) +
           summary("10.00014", 1),
       "", 0, "", false},
      {"listing not asked for", header(5, 12) + times(2), "scan.bin\n10 30 1 2 f t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + summary("10.50000", 2), "", 0, "", false},
      {"wrong syncseq warns and converts", header(5, 12) + blocks(1, 12, kRecord5, -32768),
       "scan.bin\n10 30 1 1 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + "\r\n*** warning - syncseq not ok -32768 60" +
           summary("10.50000", 1),
       "", 0, lines5(1, 1, 12, 0, "10.5000000"), true},
      {"record size 6 stops after the syncseq check",
       header(6, 208) + blocks(1, 208, std::string(6, '\0'), 1664), "scan.bin\n10 30 1 1 t t\n",
       report(6, 208, 1250) + "file start epoch: 10.50000" + kNotes +
           "\r\n*** warning - syncseq not ok 1664 1248\r\n",
       "*** header nbytes wrong\r\n", 8, "", true},
      {"record size 6 with no records runs through", header(6, 0) + blocks(2, 0, "", 0),
       "scan.bin\n10 30 1 2 t t\n",
       report(6, 0, 2) + "file start epoch: 10.50000" + kNotes + summary("0.00000", 2), "", 0, "", true},
      {"header cut short", header(8, 208).substr(0, 46), "scan.bin\n10 30 1 1 t t\n", "\r\n",
       "*** end of file met in header\r\n", 8, "", true},
      {"header bytes: byte 1 in both words, too wide for the report",
       [&] { std::string h = header(5, 12); h[1] = 1; return h + b12; }(), "scan.bin\n10 30 1 1 f t\n",
       [] { std::string r = report(5, 12, 62); r.replace(r.find("  47"), 4, "****"); return r; }() +
           "file start epoch: 10.50000" + kNotes + summary("10.50000", 1),
       "", 0, "", false},
      {"file ends inside the first record",
       std::string(1674, '\0') + "\x80\x06" + kExampleRecord.substr(0, 3), "scan.bin\n10 30 1 5 t f\n",
       std::string("\r\nfile start epoch: 10.50000") + kNotes + "\r\n- end of file" + summary("0.00000", 0),
       "", 0, "", true},
      {"5-byte file ending inside a record fails",
       header(5, 12) + b12 + std::string("\x3c\x00", 2) + kRecord5 + "\x10\x27", "scan.bin\n10 30 1 2 t t\n",
       report(5, 12, 62) + "file start epoch: 10.50000" + kNotes + "\r\n",
       "Read past the end of the file at byte position 119 (file number 10)\r\nLocation: readByte\r\n", 8,
       lines5(1, 1, 12, 0, "10.5000000") + lines5(2, 1, 1, 0, "10.5000000"), true},
  };
  for (const auto& w : runs) {
    RunSpec job;
    job.files = {{"scan.bin", w.file}};
    job.input = w.answers;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(dialogue() + w.out)) << w.what;
    EXPECT_EQ(visible(r.err), visible(w.err)) << w.what;
    EXPECT_EQ(r.status, w.status) << w.what;
    EXPECT_EQ(r.listingExists, w.listingExists) << w.what;
    EXPECT_EQ(r.listing, w.listing) << w.what;
  }
}
