/*
 * Writes the report for people. The first line gives the escaped path and the sizes; each line
 * after it has a 16-column label head, and its text is wrapped at 79 columns by wrapped, through
 * line (with a label) and more (a blank head). escapedName keeps well-formed UTF-8 as it is but
 * writes control bytes, C1 controls, backslashes and stray bytes as \xHH, and every name shown
 * goes through it. Event counts are phrased by counted and blockList, which show at most five
 * block numbers.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "report.h"

namespace scaninfo {

namespace {

// Shortest text that reads back as the same single-precision value.
std::string unit(float v) {
  char buf[32];
  // Without a format argument, to_chars gives the shortest form that reads back to the same float;
  // 32 characters is more than any float needs.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The first five blocks, and "..." when there are more.
std::string blockList(const Occurrences& o) {
  constexpr std::size_t kShown = 5;
  std::string s;
  // The list stops at five entries even when more blocks were kept, and ", ..." only means
  // firstBlocks holds more than five, which may still be fewer than count.
  for (std::size_t k = 0; k < o.firstBlocks.size() && k < kShown; ++k)
    s += (s.empty() ? "" : ", ") + std::to_string(o.firstBlocks[k]);
  if (o.firstBlocks.size() > kShown) s += ", ...";
  return s;
}

// "none", or "3 (blocks 5, 9, 12)" with a noun in singular or plural.
std::string counted(const Occurrences& o, const char* one, const char* many) {
  // Zero gives "no " plus the singular, e.g. "no late block"; a count of 3 with blocks 5, 9, 12
  // gives "3 late blocks (blocks 5, 9, 12)". Whether "block" or "blocks" follows the parenthesis
  // depends on the list length, not on the count.
  if (o.count == 0) return std::string("no ") + one;
  std::string s = std::to_string(o.count) + " " + (o.count == 1 ? one : many);
  return s + (o.firstBlocks.size() == 1 ? " (block " : " (blocks ") + blockList(o) + ")";
}

// The head is two blanks, a label padded to 13 characters and one blank, which leaves 63 columns
// of text on each line.
constexpr std::size_t kIndent = 16, kWidth = 79;

// The text after a 16-column head, wrapped at blanks to 79 columns.
void wrapped(std::string& out, std::string head, const std::string& text) {
  std::size_t at = 0;
  // An empty text writes nothing at all, not even its label.
  while (at < text.size()) {
    std::size_t room = kWidth - kIndent, end = text.size();
    if (end - at > room) {
      // The break goes at the last blank at or before at + 63, and that blank is dropped, so a
      // line never holds more than 63 characters of text. If no blank comes after at, a word
      // longer than 63 characters is cut at 63.
      std::size_t blank = text.rfind(' ', at + room);
      end = blank != std::string::npos && blank > at ? blank : at + room;
    }
    out += head + text.substr(at, end - at) + "\n";
    // Every line after the first starts with 16 blanks, and the blanks where it broke are skipped,
    // so the continuation lines up under the text.
    head.assign(kIndent, ' ');
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
}

void line(std::string& out, const char* label, const std::string& text) {
  char head[32];
  // A label longer than 13 characters widens the head, and that first line then runs past 79
  // columns, because room does not take the head's width into account.
  std::snprintf(head, sizeof head, "  %-13s ", label);
  wrapped(out, head, text);
}

void more(std::string& out, const std::string& text) { wrapped(out, std::string(kIndent, ' '), text); }

}  // namespace

std::string decompressHint(const Inspection& info) {
  // The path is escaped without ascii, so names in other scripts stay readable in the command.
  return info.decompressTool + " " + escapedName(info.path);
}

namespace {

// Bytes of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0.
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
  // The lead byte fixes the length and the range allowed for the second byte; the bytes after that
  // need only have the form 10xxxxxx. Leads 0x80-0xc1 and 0xf5-0xff give 0. For example, ed a0 80
  // (a surrogate) fails because 0xa0 > 0x9f.
  unsigned char c = p[0];
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // no overlong form
    if (c == 0xed) hi = 0x9f;  // no surrogate
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length check runs before p[1] is read, so a lead byte at the end of the name never reads
  // past it.
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((p[k] & 0xc0) != 0x80) return 0;
  return n;
}

void escapeByte(std::string& s, unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  s += hex;
}

}  // namespace

std::string escapedName(const std::string& name, bool ascii) {
  std::string s;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = p[i];
    // Text in any script stays as it is; a byte that is no part of UTF-8
    // text, and a C1 control, would garble the line or act on a terminal.
    std::size_t n = c > 0x7f && !ascii ? utf8Length(p + i, name.size() - i) : 0;
    // U+0080-U+009F are encoded as c2 80 to c2 9f; these C1 controls are written as their code
    // point (c2 9b becomes \x9b), and every other well-formed sequence is copied whole.
    if (n > 0 && !(c == 0xc2 && p[i + 1] <= 0x9f)) {
      s.append(name, i, n);
      i += n;
    } else if (n > 0) {
      escapeByte(s, p[i + 1]);  // a C1 control, as its code
      i += n;
    } else if (c < 0x20 || c >= 0x7f || c == '\\') {
      escapeByte(s, c);
      ++i;
    } else {
      s += static_cast<char>(c);
      ++i;
    }
  }
  return s;
}

std::string textReport(const Inspection& info) {
  char buf[256];
  std::string out = escapedName(info.path) + ": " + std::to_string(info.size) + " bytes";
  if (!info.compression.empty())
    out += ", compressed with " + info.compression + " to " + std::to_string(info.compressedSize);
  out += "\n";
  // decompressedName is empty when the path does not end in the format's suffix, and the advice
  // then is to decompress under a separate name.
  if (!info.compression.empty())
    line(out, "compressed",
         "scanlist reads the decompressed file: " +
             (info.decompressedName.empty()
                  ? std::string("decompress it first under a name of its own")
                  : decompressHint(info) + " gives " + escapedName(info.decompressedName)));
  const ScanLayout& l = info.layout;
  if (info.hasHeader)
    line(out, "header", "yes, 47 bytes: answer lheader t");
  else
    line(out, "header", "none: answer lheader f");
  // Oddities are shown only for a header in use, while the JSON report lists them whenever a
  // header was possible.
  for (const std::string& odd : info.headerOddities)
    if (info.hasHeader) more(out, "unusual: " + odd);

  std::snprintf(buf, sizeof buf, "%d bytes per measurement, %d measurements per scan", l.nbytes, l.nmeas);
  line(out, "layout", buf);
  std::snprintf(buf, sizeof buf, "%lld bytes per scan block, the first at byte %lld",
                static_cast<long long>(info.blockBytes), static_cast<long long>(info.firstBlockByte));
  more(out, buf);
  line(out, "units", "range " + unit(static_cast<float>(l.urange)) + ", angle " +
                         unit(static_cast<float>(l.uangle)) + ", timer " +
                         unit(static_cast<float>(l.utimer)) + " s");
  line(out, "angleid", info.hasHeader ? std::to_string(info.header.angleid) : "none (no header)");

  // Only a convertible file gets block counts and a syncseq line; any other file is reported as
  // converting nothing at its first record.
  if (info.convertible == Convertible::Yes) {
    std::snprintf(buf, sizeof buf, "%lld whole, %lld bytes after them; %.3f s at 40 blocks a second",
                  static_cast<long long>(info.wholeBlocks), static_cast<long long>(info.trailingBytes),
                  info.durationSeconds);
    line(out, "scan blocks", buf);
    line(out, "syncseq", info.syncseq.count == 0
                             ? std::string("all as expected")
                             : counted(info.syncseq, "block not as expected", "blocks not as expected"));
  } else {
    line(out, "scan blocks", "none converted: \"*** header nbytes wrong\" at the first record");
  }

  const TimerReport& t = info.timer;
  // Timer lines need both timing data and at least one whole block. A convertible file with blocks
  // but no timer says so, and a file without whole blocks gets no timer line at all.
  if (t.timed && info.wholeBlocks > 0) {
    line(out, "timer", counted(t.replaced, "value replaced", "values replaced"));
    std::string g = counted(t.glitches, "glitch ridden over", "glitches ridden over");
    if (t.glitchesTaken > 0)
      g += "; in " + std::to_string(t.glitchesTaken) + " an off time reaches thr";
    more(out, g);
    more(out, counted(t.jumps, "lasting jump", "lasting jumps"));
    more(out, counted(t.lateBlocks, "late block", "late blocks"));
    std::snprintf(buf, sizeof buf, "%lld new seconds counted; the times end %.3f s off the block count",
                  static_cast<long long>(t.newSeconds),
                  std::fabs(t.driftSeconds) < 0.0005 ? 0.0 : t.driftSeconds);
    more(out, buf);
  } else if (info.convertible == Convertible::Yes && info.wholeBlocks > 0) {
    line(out, "timer", "none in these records");
  }

  line(out, "other answer", info.otherAnswer);
  std::string values = answerValues(info);
  if (values.empty()) {
    line(out, "answer", "none converts this file and ends with the summary");
  } else {
    line(out, "answer", dialogueName(info).empty() ? std::string("(the decompressed file)")
                                                   : escapedName(dialogueName(info)));
    more(out, values);
  }
  // Each warning gets its own labelled, wrapped line, in the order they are stored.
  for (const std::string& w : info.warnings) line(out, "warning", w);
  return out;
}

}  // namespace scaninfo
