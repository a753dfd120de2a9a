// The reference point of the whole-run benchmark: a straightforward converter
// written the obvious way.  It decodes the recording with fread, one record at
// a time, reconstructs the measurement times the same way as the program, and
// writes each line with one fprintf.  It stands alone (no project code), so
// that it measures the plain approach and nothing of ours.
//
// usage: baseline_fprintf RECORDING OUTPUT HR MIN FIRSTSCAN LASTSCAN HEADER
//   HEADER is t or f: whether the recording begins with its 47-byte header.
// Writes the last epoch and the number of scans on standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int16_t word(const unsigned char* h, int k) {
  return static_cast<int16_t>(static_cast<uint16_t>(h[k] | (h[k + 1] << 8)));
}

float real(const unsigned char* h, int k) {
  uint32_t bits = static_cast<uint32_t>(h[k]) | (static_cast<uint32_t>(h[k + 1]) << 8) |
                  (static_cast<uint32_t>(h[k + 2]) << 16) | (static_cast<uint32_t>(h[k + 3]) << 24);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "baseline_fprintf: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: baseline_fprintf RECORDING OUTPUT HR MIN FIRSTSCAN LASTSCAN HEADER(t|f)\n");
    return 2;
  }
  int hr = std::atoi(argv[3]);
  double min = std::atof(argv[4]);
  long firstscan = std::atol(argv[5]);
  long lastscan = std::atol(argv[6]);
  bool header = argv[7][0] == 't' || argv[7][0] == 'T' || argv[7][0] == '1';

  FILE* in = std::fopen(argv[1], "rb");
  if (!in) die("cannot open the recording");
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) die("cannot open the output");

  int nmeas = 208, nbytes = 8;
  double urange = 0.008f, uangle = 0.01f, utimer = 1e-5f;
  long start = 1674;  // byte offset of the first block without a header
  if (header) {
    unsigned char h[47];
    if (std::fread(h, 1, 47, in) != 47) die("end of file met in header");
    nbytes = word(h, 10);
    nmeas = word(h, 12);
    urange = real(h, 34);
    uangle = real(h, 38);
    utimer = real(h, 42);
    start = 47;
  }
  if (nbytes != 8 && nbytes != 5) die("header nbytes wrong");

  double t0 = min * (1.0 / 60.0) + hr;
  if (firstscan < 1) firstscan = 1;
  long block = 2 + static_cast<long>(nbytes) * nmeas;
  if (std::fseek(in, start + (firstscan - 1) * block, SEEK_SET) != 0) die("seek failed");

  // Time reconstruction: whole seconds counted here, each timer value checked
  // against the prediction from the one before, a single outlier replaced.
  const double dt = 0.025 / (4 * nmeas);
  const double gap = 0.025 - dt * nmeas;
  const double tolFirst = 0.03f, tolOther = 0.001f;
  int nsec = static_cast<int>(firstscan / 40);
  double tlast = 0, epochlast = 0;
  bool subst = false;

  int scanno = static_cast<int>(firstscan);
  long scanidx = 0;
  bool eof = false;
  do {
    unsigned char s[2];
    if (std::fread(s, 1, 2, in) != 2) die("past the end of the file at a syncseq");
    if (word(s, 0) != nbytes * nmeas)
      std::printf(" *** warning - syncseq not ok %d %d\n", word(s, 0), nbytes * nmeas);
    for (int i = 1; i <= nmeas; ++i) {
      unsigned char r[8] = {0};
      if (std::fread(r, 1, static_cast<size_t>(nbytes), in) != static_cast<size_t>(nbytes)) {
        if (nbytes == 5) die("past the end of the file in a record");
        eof = true;
        break;
      }
      int irange = r[0] | (r[1] << 8);
      int ibyte = static_cast<int8_t>(r[2]);
      int iangle = r[3] | (r[4] << 8);
      int itimer = r[5] | (r[6] << 8) | (r[7] << 16);
      double range = urange * irange;
      double angle = uangle * (2 * (iangle % 10000));
      double traw = utimer * itimer;

      double tpred = i > 1 ? tlast + dt : scanidx == 0 ? traw : tlast + gap;
      double tol = i > 1 ? tolOther : tolFirst;
      double diff = tpred - traw;
      double tacc = traw;
      if (!(diff > tol || diff < -tol)) {
      } else if (diff > 1.0 - tol) {
        ++nsec;
      } else if (subst || i == 1) {
        subst = false;
      } else {
        subst = true;
        tacc = tpred;
      }
      double thr = (tacc + nsec) * (1.0 / 3600.0) + t0;
      tlast = tacc;
      epochlast = thr;

      std::fprintf(out, "%7d%4d%9.3f%4d%9.3f%6d%9.5f%11.7f\r\n", scanno, i, range, ibyte, angle,
                   nsec, traw, thr);
    }
    if (eof) break;
    ++scanidx;
    ++scanno;
  } while (scanidx <= lastscan - firstscan);

  if (std::fclose(out) != 0) die("write failed");
  std::fclose(in);
  std::printf(" last epoch read: %9.5f\n number of scans: %ld\n", epochlast, scanidx);
  return 0;
}
