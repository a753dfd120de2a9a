/*
 * Turns the command line into an Options value and says whether to run, show help, show the
 * version or stop with an error. Small helpers check single values: signed and unsigned integers
 * in decimal or 0x hex, finite reals, and "A:B" pairs for faults and header patches. parseOptions
 * walks argv once, in order. It returns as soon as it meets help, version or a bad argument. After
 * the loop it checks the rules that span options and turns --seconds into a count of blocks.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace scangen {

// Returns a string literal, so the pointer stays valid for the whole run; main prints it with
// fputs.
const char* usageText() {
  return
      "usage: scangen -o FILE [options]\n"
      "Writes a synthetic, deterministic laser-scanner recording: an optional\n"
      "47-byte header, then 40 scan blocks a second, each a 16-bit syncseq and\n"
      "nmeas measurement records (range, signed byte, angle, 24-bit timer).\n"
      "\n"
      "  -o, --output FILE          output file, - for standard output (required)\n"
      "      --seed N               seed of the synthetic scene (default 1)\n"
      "      --seconds S            duration in seconds, may be fractional (default 10)\n"
      "      --scans N              number of scan blocks, instead of --seconds\n"
      "      --nmeas N              measurements per block, 0..32767 (default 208)\n"
      "      --nbytes 8|5           bytes per record; 5 has no timer (default 8)\n"
      "      --header               begin with the 47-byte header (default)\n"
      "      --no-header            begin with 1674 filler bytes instead, so the\n"
      "                             first block starts at byte 1675\n"
      "      --start-time S         time of the first measurement within its\n"
      "                             second, 0 <= S < 1 (default 0.42)\n"
      "\n"
      "Faults (SCAN counts blocks from 1; * marks options that may be repeated):\n"
      "      --glitch-rate R        chance per measurement of one bad timer value\n"
      "    * --jump SCAN:S          from block SCAN on, the timer reads S seconds off\n"
      "    * --late SCAN:S          block SCAN starts S seconds late\n"
      "    * --bad-syncseq SCAN[:V] wrong syncseq in block SCAN: V, or by default\n"
      "                             the expected value plus 1\n"
      "      --cut BYTES            truncate the file to BYTES bytes\n"
      "      --truth FILE           write a JSON list of every fault injected\n"
      "                             (kind, block, index, size) to FILE\n"
      "\n"
      "Header overrides (raw values, written as given; numbers may be 0x hex):\n"
      "      --angleid N            byte at offset 46, 0..255 (default 4)\n"
      "      --header-bytes N       32-bit value at offsets 0-3 (default 47)\n"
      "    * --header-word OFF:V    16-bit little-endian word at offset OFF\n"
      "    * --header-byte OFF:V    byte at offset OFF\n"
      "\n"
      "  -h, --help                 show this text\n"
      "      --version              show the version\n"
      "Exit status: 0 written, 1 output or truth file failed, 2 bad usage.\n";
}

namespace {

// Decimal, or hexadecimal with 0x; never octal, so "010" is ten.
int numberBase(const std::string& s) {
  // One leading sign is skipped before looking for the prefix, so "-0x10" is read as hex (-16) and
  // "010" as decimal ten. For the lone string "-", compare starts at the end and simply fails to
  // match.
  std::size_t p = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  return s.compare(p, 2, "0x") == 0 || s.compare(p, 2, "0X") == 0 ? 16 : 10;
}

// strtoll must use up the whole string. "12x" fails because end stops at 'x', and an out-of-range
// number fails through ERANGE or the [lo, hi] check.
bool parseInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, numberBase(s));
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Signs are refused outright because strtoull would accept "-1" and wrap it to 2^64-1.
bool parseUnsigned(const std::string& s, uint64_t& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, numberBase(s));
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// isfinite rejects "inf" and "nan" written literally; "1e400" already fails through ERANGE.
bool parseReal(const std::string& s, double& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// "A:B" split at the first colon; B may be absent when optional.
bool splitPair(const std::string& s, std::string& a, std::string& b, bool& hasB) {
  // Only the first colon splits, so "5:1.5:2" gives b "1.5:2", which the later number check
  // rejects. An empty a, as in ":3", is the only failure here.
  std::size_t c = s.find(':');
  hasB = c != std::string::npos;
  a = s.substr(0, c);
  b = hasB ? s.substr(c + 1) : std::string();
  return !a.empty();
}

// A shift of at most a billion seconds, so that any number of them adds up
// to a finite time.
bool parseTimeFault(const std::string& s, TimeFault& f) {
  // Both parts are required and the block must be at least 1; "12:-0.5" gives block 12 shifted by
  // -0.5 s.
  std::string a, b;
  bool hasB = false;
  return splitPair(s, a, b, hasB) && hasB && parseUnsigned(a, f.scan) && f.scan >= 1 &&
         parseReal(b, f.seconds) && std::fabs(f.seconds) <= 1e9;
}

bool parsePatch(const std::string& s, int size, HeaderPatch& p) {
  std::string a, b;
  bool hasB = false;
  int64_t off = 0, v = 0;
  // Negative values are allowed as two's-complement spellings. A byte of -1 is stored as
  // 0xFFFFFFFF, and buildHeader keeps only its low byte, 255. The offset limit 47-size keeps a
  // word inside the header: a word at 45 covers bytes 45 and 46, and one at 46 is refused.
  int64_t lo = size == 1 ? -128 : -32768;
  int64_t hi = size == 1 ? 255 : 65535;
  if (!splitPair(s, a, b, hasB) || !hasB || !parseInt(a, 0, 47 - size, off) ||
      !parseInt(b, lo, hi, v))
    return false;
  p.offset = int(off);
  p.size = size;
  p.value = uint32_t(v);
  return true;
}

}  // namespace

ParseStatus parseOptions(int argc, char** argv, Options& opts, std::string& error) {
  // The have* flags let the checks after the loop see which options appeared; seconds stays local
  // until it becomes a block count.
  bool haveOutput = false, haveSeconds = false, haveScans = false;
  bool headerOverride = false;
  double seconds = 0;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    // Help and version win at once, without checking the rest; an argument before them that is
    // already bad has returned Error first.
    if (arg == "-h" || arg == "--help") return ParseStatus::Help;
    if (arg == "--version") return ParseStatus::Version;
    // These two flags take no value, and the last one given decides.
    if (arg == "--header") { opts.header = true; continue; }
    if (arg == "--no-header") { opts.header = false; continue; }

    // Every other option takes a value: "--opt VALUE", "--opt=VALUE" or "-oFILE".
    std::string name = arg, value;
    bool inlineValue = false;
    // The split is at the first '=', so "--output=" gives an empty value, which the output branch
    // rejects. "-oFILE" is the only joined short form.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inlineValue = true;
    } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
      name = "-o";
      value = arg.substr(2);
      inlineValue = true;
    }
    static const char* const known[] = {
        "-o", "--output", "--seed", "--seconds", "--scans", "--nmeas", "--nbytes",
        "--start-time", "--glitch-rate", "--jump", "--late", "--bad-syncseq", "--cut",
        "--angleid", "--header-bytes", "--header-word", "--header-byte", "--truth"};
    bool isKnown = false;
    // The name is checked before any value is taken, so an unknown option never swallows the
    // argument after it.
    for (const char* n : known) isKnown = isKnown || name == n;
    if (!isKnown) {
      error = "unknown option '" + arg + "'";
      return ParseStatus::Error;
    }
    if (!inlineValue) {
      if (k + 1 >= argc) {
        error = "option " + name + " needs a value";
        return ParseStatus::Error;
      }
      // The next argument is taken as it stands, even when it begins with '-', which is how "-o -"
      // selects standard output.
      value = argv[++k];
    }

    // Each branch sets ok. A repeated scalar option overwrites the earlier value, and the fault
    // and patch options append.
    bool ok = true;
    int64_t iv = 0;
    if (name == "-o" || name == "--output") {
      ok = !value.empty();
      opts.output = value;
      haveOutput = true;
    } else if (name == "--seed") {
      ok = parseUnsigned(value, opts.seed);
    } else if (name == "--seconds") {
      // Capping at 1e9 seconds keeps ceil(seconds * 40) far below 2^64, so the conversion to
      // uint64_t is defined.
      ok = parseReal(value, seconds) && seconds >= 0 && seconds <= 1e9;
      haveSeconds = true;
    } else if (name == "--scans") {
      ok = parseUnsigned(value, opts.scans);
      haveScans = true;
    } else if (name == "--nmeas") {
      ok = parseInt(value, 0, 32767, iv);
      opts.nmeas = int(iv);
    } else if (name == "--nbytes") {
      // Only the literal strings count; "0x8" and "08" are refused.
      ok = value == "8" || value == "5";
      opts.nbytes = value == "5" ? 5 : 8;
    } else if (name == "--start-time") {
      ok = parseReal(value, opts.startTime) && opts.startTime >= 0 && opts.startTime < 1;
    } else if (name == "--glitch-rate") {
      ok = parseReal(value, opts.glitchRate) && opts.glitchRate >= 0 && opts.glitchRate <= 1;
    } else if (name == "--jump" || name == "--late") {
      TimeFault f;
      ok = parseTimeFault(value, f);
      (name == "--jump" ? opts.jumps : opts.lates).push_back(f);
    } else if (name == "--bad-syncseq") {
      SyncFault f;
      std::string a, b;
      // Without a value, the block gets the expected syncseq plus 1. "7:0x1234" writes 0x1234, and
      // "7:-1" writes 0xFFFF.
      ok = splitPair(value, a, b, f.hasValue) && parseUnsigned(a, f.scan) && f.scan >= 1;
      if (ok && f.hasValue) {
        ok = parseInt(b, -32768, 65535, iv);
        f.value = uint16_t(iv);
      }
      opts.badSyncs.push_back(f);
    } else if (name == "--truth") {
      ok = !value.empty();
      opts.truth = value;
    } else if (name == "--cut") {
      ok = parseUnsigned(value, opts.cutBytes);
      // cut stays separate from cutBytes, so "--cut 0" means a limit of zero bytes and not "no
      // cut".
      opts.cut = true;
    } else if (name == "--angleid") {
      ok = parseInt(value, 0, 255, iv);
      opts.angleid = int(iv);
      headerOverride = true;
    } else if (name == "--header-bytes") {
      // Accepts any signed or unsigned 32-bit spelling; buildHeader casts to uint32_t, so -1 and
      // 0xFFFFFFFF give the same four bytes.
      ok = parseInt(value, INT32_MIN, UINT32_MAX, iv);
      opts.headerBytes = iv;
      headerOverride = true;
    } else {  // --header-word, --header-byte
      HeaderPatch p;
      ok = parsePatch(value, name == "--header-word" ? 2 : 1, p);
      opts.patches.push_back(p);
      headerOverride = true;
    }
    if (!ok) {
      error = "bad value '" + value + "' for " + name;
      return ParseStatus::Error;
    }
  }

  if (!haveOutput) {
    error = "no output file given (-o FILE, or -o - for standard output)";
    return ParseStatus::Error;
  }
  // With neither option, scans keeps its default of 400.
  if (haveSeconds && haveScans) {
    error = "give either --seconds or --scans, not both";
    return ParseStatus::Error;
  }
  // Any override counts, even one equal to its default, and the check comes after the loop. So
  // "--angleid 4 --no-header" fails whatever the order of the two.
  if (headerOverride && !opts.header) {
    error = "header overrides make no sense with --no-header";
    return ParseStatus::Error;
  }
  // Rounding up counts a block that starts before the end: 10 s gives 400 blocks, 0.01 s gives
  // ceil(0.4) = 1 block, and 0 s gives none.
  if (haveSeconds) {
    // Every block that starts within the duration, one each 0.025 s.
    opts.scans = uint64_t(std::ceil(seconds * 40.0));
  }
  return ParseStatus::Run;
}

}  // namespace scangen
