// Listing lines and the central-point report.
//
// Speed: a listing line has eight fields, but within one run six of them take
// few distinct values, each a pure function of a raw count and a unit that is
// fixed for the run: the range of the 16-bit range count, the angle of the
// angle count mod 10000, the byte field of its 256 values, the timer time of
// the timer count, the index, and the scan number and whole seconds that
// change once per block or second.  Each such text is rendered once with the
// exact field renderer and copied afterwards.  `thr` differs on every line,
// but its F11.7 text shows the value rounded to a multiple of 1e-7 hours and
// changes only every dozen lines (measurements are 8e-9 hours apart).  A thr
// clearly inside the rounding interval of the text held takes that text; one
// clearly inside a later interval gets it by adding the difference to the
// digits of the text held; values near a tie, and all others, are rendered.
// So the listing is the same byte for byte as a field-by-field rendering of
// the line.
#include <cstring>

#include "convert.h"
#include "field.h"

namespace {

constexpr CompiledLayout kListingLayout = compileLayout("I7,I4,F9.3,I4,F9.3,I6,F9.5,F11.7");
// The single-precision 0.0333333 hours, about two minutes.
constexpr double kCentralSpacing = static_cast<double>(0.0333333f);
constexpr int32_t kCentralIndex = 105;

// Column offsets and widths of the listing line.
constexpr int kScanAt = 0, kIndexAt = 7, kRangeAt = 11, kByteAt = 20, kAngleAt = 24,
              kNsecAt = 33, kTimeAt = 39, kThrAt = 48, kLineWidth = 59;

}  // namespace

// Texts rendered once per distinct value, filled on first use.  A slot whose
// first character is NUL is empty: rendered text never holds one.  Slots are
// 9 or 4 characters and are copied 16 bytes at a time, so every table ends
// with 16 bytes of slack.
struct ListingWriter::Cache {
  static constexpr int kSlack = 16;
  char range[65536 * 9 + kSlack];
  char angle[10000 * 9 + kSlack];
  char byte[256 * 4 + kSlack];
  char index[kIndexSlots * 4 + kSlack];
  char time[kTimerSlots * 9 + kSlack];
  // thr: the text of thrUnits * 1e-7 (none while thrUnits is -1), taken for
  // scaled values strictly between thrLow and thrHigh.
  int64_t thrUnits = -1;
  double thrLow = 1, thrHigh = 0;
  char thr[11 + kSlack];
};

namespace {

// Copies a field's text and the bytes after it; the next field, written
// after it, covers them.
inline void put16(char* to, const char* from) { std::memcpy(to, from, 16); }

// Adds k > 0 to the number that an F11.7 text of a value >= 0 shows, counted
// in its last digit: decimal addition from the right, the point skipped,
// carries into the leading blanks.  False, the text spoiled, when the sum
// does not fit the field.
bool addUnits(char* t, int64_t k) {
  int carry = 0;
  for (int p = 10; k > 0 || carry > 0; --p) {
    if (p < 0) return false;
    if (t[p] == '.') continue;
    int sum = (t[p] == ' ' ? 0 : t[p] - '0') + static_cast<int>(k % 10) + carry;
    k /= 10;
    carry = sum >= 10 ? 1 : 0;
    t[p] = static_cast<char>('0' + sum - 10 * carry);
  }
  return true;
}

// F11.7 of a positive x below 999 rounds x exactly to n * 1e-7, n the integer
// nearest x * 1e7, and shows nothing but n: the text is a function of n.  y,
// the product rounded to double, is within 2e-6 of the exact x * 1e7 there,
// so |y - n| < 0.499 leaves the exact value clear of a tie and n is certain.
// Other values, ties, NaN and negative thr among them, are rendered as ever.
// Writes 16 bytes at `out`.
inline void renderThr(ListingWriter::Cache& c, char* out, double thr) {
  double y = thr * 1e7;
  if (y > c.thrLow && y < c.thrHigh) {
    put16(out, c.thr);
    return;
  }
  if (thr > 0 && thr < 999) {
    auto n = static_cast<int64_t>(y + 0.5);
    double off = y - static_cast<double>(n);  // exact: y and n are close
    if (off > -0.499 && off < 0.499) {
      // Time runs forward: from the text held by digit addition, else anew.
      int64_t k = n - c.thrUnits;
      if (c.thrUnits < 0 || k <= 0 || k > 1000000 || !addUnits(c.thr, k))
        renderFixed(c.thr, 11, 7, thr);
      c.thrUnits = n;
      c.thrLow = static_cast<double>(n) - 0.499;
      c.thrHigh = static_cast<double>(n) + 0.499;
      put16(out, c.thr);
      return;
    }
  }
  renderFixed(out, 11, 7, thr);
}

}  // namespace

ListingWriter::ListingWriter(ListingFile* file) : file(file) {
  if (file) cache.reset(new Cache());  // zeroed: every slot empty
  std::memset(scanText, 0, sizeof scanText);
  std::memset(nsecText, 0, sizeof nsecText);
}

ListingWriter::~ListingWriter() = default;

void writeListingLine(ListingWriter& w, const ListingLine& l, const Measurement& m) {
  if (!w.file) return;
  ListingWriter::Cache& c = *w.cache;
  // Built straight in the listing's buffer when it has room, 16 bytes more
  // than the line for the last 16-byte copy.
  char local[kLineWidth + 16];
  char* inPlace = lineSpace(*w.file, sizeof local);
  char* line = inPlace ? inPlace : local;

  // Fields left to right: each copy may spill into the next field.
  if (l.scanno != w.scanno || !w.scanText[0]) {
    renderInteger(w.scanText, 7, l.scanno);
    w.scanno = l.scanno;
  }
  std::memcpy(line + kScanAt, w.scanText, 7);

  if (l.i >= 1 && l.i <= ListingWriter::kIndexSlots) {
    char* t = c.index + 4 * (l.i - 1);
    if (!t[0]) renderInteger(t, 4, l.i);
    put16(line + kIndexAt, t);
  } else {
    renderInteger(line + kIndexAt, 4, l.i);
  }

  char* rt = c.range + 9 * (m.irange & 0xffff);
  if (!rt[0]) renderFixed(rt, 9, 3, l.range);
  put16(line + kRangeAt, rt);

  char* bt = c.byte + 4 * static_cast<uint8_t>(l.ibyte);
  if (!bt[0]) renderInteger(bt, 4, l.ibyte);
  put16(line + kByteAt, bt);

  char* at = c.angle + 9 * (static_cast<uint32_t>(m.iangle) % 10000u);
  if (!at[0]) renderFixed(at, 9, 3, l.angle);
  put16(line + kAngleAt, at);

  if (l.nsec != w.nsec || !w.nsecText[0]) {
    renderInteger(w.nsecText, 6, l.nsec);
    w.nsec = l.nsec;
  }
  std::memcpy(line + kNsecAt, w.nsecText, 6);

  if (m.itimer >= 0 && m.itimer < ListingWriter::kTimerSlots) {
    char* tt = c.time + 9 * m.itimer;
    if (!tt[0]) renderFixed(tt, 9, 5, l.time);
    put16(line + kTimeAt, tt);
  } else {
    renderFixed(line + kTimeAt, 9, 5, l.time);
  }

  renderThr(c, line + kThrAt, l.thr);
  if (inPlace)
    commitLine(*w.file, kLineWidth);
  else
    writeLine(*w.file, std::string_view(local, kLineWidth));
}

void echoCentralPoint(CentralPoint& state, const ListingLine& l) {
  double since = l.thr - state.lastcentral;
  if (!(since > kCentralSpacing) || l.i != kCentralIndex) return;
  state.lastcentral = l.thr;
  writeLayout(kConsole, kListingLayout,
              {l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr});
}
