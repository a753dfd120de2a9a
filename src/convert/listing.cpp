// Listing lines and the central-point report.
//
// Speed: a listing line has eight fields, but within one run six of them take
// few distinct values, each a pure function of a raw count and a unit that is
// fixed for the run: the range of the 16-bit range count, the angle of the
// angle count mod 10000, the byte field of its 256 values, the timer time of
// the timer count, the index, and the scan number and whole seconds that
// change once per block or second.  Each such text is rendered once with the
// exact field renderer and copied afterwards.  `thr` differs on every line,
// but its F11.7 text is the value rounded to a multiple of 1e-7 and moves only
// every dozen lines (measurements are 8e-9 hours apart): a thr clearly inside
// the rounding interval of the last text rendered takes that text, and only
// values near an interval's edge or outside it are rendered.  The texts are
// the renderer's own, so the listing is the same byte for byte as a
// field-by-field rendering of the line.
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
// first character is NUL is empty: rendered text never holds one.
struct ListingWriter::Cache {
  char range[65536][9];
  char angle[10000][9];
  char byte[256][4];
  char index[kIndexSlots][4];
  char time[kTimerSlots][9];
  // thr: the multiple of 1e-7 whose text is held, -1 for none.
  int64_t thrUnits = -1;
  char thr[11];
};

namespace {

// F11.7 of a positive x below 999 rounds x exactly to n * 1e-7, n the integer
// nearest x * 1e7, and shows nothing but n; the text is a function of n.  y,
// the product rounded to double, is within 2e-6 of the exact x * 1e7 there,
// so |y - n| < 0.499 leaves the exact value clear of a tie and n is certain.
// Other values, ties, NaN and negative thr among them, are rendered as ever.
inline void renderThr(ListingWriter::Cache& c, char* out, double thr) {
  if (thr > 0 && thr < 999) {
    double y = thr * 1e7;
    auto n = static_cast<int64_t>(y + 0.5);
    double off = y - static_cast<double>(n);  // exact: y and n are close
    if (off > -0.499 && off < 0.499) {
      if (n != c.thrUnits) {
        renderFixed(c.thr, 11, 7, thr);
        c.thrUnits = n;
      }
      std::memcpy(out, c.thr, 11);
      return;
    }
  }
  renderFixed(out, 11, 7, thr);
}

}  // namespace

ListingWriter::ListingWriter(ListingFile* file, const ScanLayout& layout)
    : file(file), layout(layout) {
  if (file) cache.reset(new Cache());  // zeroed: every slot empty
  std::memset(scanText, 0, sizeof scanText);
  std::memset(nsecText, 0, sizeof nsecText);
}

ListingWriter::~ListingWriter() = default;

void writeListingLine(ListingWriter& w, const ListingLine& l, const Measurement& m) {
  if (!w.file) return;
  ListingWriter::Cache& c = *w.cache;
  char line[kLineWidth];

  if (l.scanno != w.scanno || !w.scanText[0]) {
    renderInteger(w.scanText, 7, l.scanno);
    w.scanno = l.scanno;
  }
  std::memcpy(line + kScanAt, w.scanText, 7);

  if (l.i >= 1 && l.i <= ListingWriter::kIndexSlots) {
    char* t = c.index[l.i - 1];
    if (!t[0]) renderInteger(t, 4, l.i);
    std::memcpy(line + kIndexAt, t, 4);
  } else {
    renderInteger(line + kIndexAt, 4, l.i);
  }

  char* rt = c.range[m.irange & 0xffff];
  if (!rt[0]) renderFixed(rt, 9, 3, l.range);
  std::memcpy(line + kRangeAt, rt, 9);

  char* bt = c.byte[static_cast<uint8_t>(l.ibyte)];
  if (!bt[0]) renderInteger(bt, 4, l.ibyte);
  std::memcpy(line + kByteAt, bt, 4);

  char* at = c.angle[m.iangle % 10000];
  if (!at[0]) renderFixed(at, 9, 3, l.angle);
  std::memcpy(line + kAngleAt, at, 9);

  if (l.nsec != w.nsec || !w.nsecText[0]) {
    renderInteger(w.nsecText, 6, l.nsec);
    w.nsec = l.nsec;
  }
  std::memcpy(line + kNsecAt, w.nsecText, 6);

  if (m.itimer >= 0 && m.itimer < ListingWriter::kTimerSlots) {
    char* tt = c.time[m.itimer];
    if (!tt[0]) renderFixed(tt, 9, 5, l.time);
    std::memcpy(line + kTimeAt, tt, 9);
  } else {
    renderFixed(line + kTimeAt, 9, 5, l.time);
  }

  renderThr(c, line + kThrAt, l.thr);
  writeLine(*w.file, std::string_view(line, kLineWidth));
}

void echoCentralPoint(CentralPoint& state, const ListingLine& l) {
  double since = l.thr - state.lastcentral;
  if (!(since > kCentralSpacing) || l.i != kCentralIndex) return;
  state.lastcentral = l.thr;
  writeLayout(kConsole, kListingLayout,
              {l.scanno, l.i, l.range, l.ibyte, l.angle, l.nsec, l.time, l.thr});
}
