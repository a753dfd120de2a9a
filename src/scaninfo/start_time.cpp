/*
 * Reads start times and lists of named start times. parseStartTime checks the digit layout by hand
 * through digits and keeps a whole hour and fractional minutes, each with a text form for the
 * dialogue. parseStartList splits a text into lines and passes each line's last field to
 * parseStartTime. startFor picks an entry by the full argument first, then by its last component.
 */
#include "start_time.h"

#include <charconv>
#include <utility>

namespace scaninfo {

namespace {

// Reads exactly count decimal digits starting at at; it returns false if the string is too short
// or if any of them is not a digit, and value may already be partly written when it fails.
bool digits(const std::string& s, std::size_t at, std::size_t count, int64_t& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t k = at; k < at + count; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    value = value * 10 + (s[k] - '0');
  }
  return true;
}

}  // namespace

bool parseStartTime(const std::string& s, StartTime& out, std::string& why) {
  // why is set first, so every early false leaves a message behind; success clears it.
  why = "'" + s + "' is not a time HH:MM or HH:MM:SS[.s] (e.g. 07:45 or 07:45:30.5)";
  std::size_t colon = s.find(':');
  // The hour has one or two digits, so the colon must be at index 1 or 2: "7:45" and "07:45" pass,
  // while ":45" and "123:45" fail.
  if (colon == std::string::npos || colon < 1 || colon > 2) return false;
  int64_t hr = 0, mm = 0, ss = 0, fraction = 0, scale = 1;
  if (!digits(s, 0, colon, hr) || !digits(s, colon + 1, 2, mm)) return false;
  std::size_t at = colon + 3;
  // After HH:MM, anything more must be ":SS", and after that anything more must be "." followed by
  // 1-9 digits up to the end. For example, "07:45:30.5" gives ss 30, fraction 5 and scale 10;
  // "07:45:30." fails with decimals 0.
  if (at < s.size()) {
    if (s[at] != ':' || !digits(s, at + 1, 2, ss)) return false;
    at += 3;
    if (at < s.size()) {
      std::size_t decimals = s.size() - at - 1;
      if (s[at] != '.' || decimals < 1 || decimals > 9 || !digits(s, at + 1, decimals, fraction))
        return false;
      for (std::size_t k = 0; k < decimals; ++k) scale *= 10;
    }
  }
  // The ranges are checked only after the layout passes, so "24:00" gets the time-of-day message
  // and not the layout one.
  if (hr > 23 || mm > 59 || ss > 59) {
    why = "'" + s + "' is not a time of day (hour 0-23, minutes and seconds 0-59)";
    return false;
  }
  // Both integers are exact in a double (below 2^53), so the one division
  // gives the double nearest to the minutes.
  int64_t numerator = (mm * 60 + ss) * scale + fraction;
  out.hr = static_cast<int32_t>(hr);
  // For 07:45:30.5, numerator = (45*60+30)*10+5 = 27305, and 27305 / 600 gives 45.508333….
  out.min = static_cast<double>(numerator) / static_cast<double>(60 * scale);
  out.hrText = std::to_string(hr);
  // The shortest decimal that reads back as the same double; the dialogue
  // reads up to 17 significant digits to the nearest double.
  char buf[64];
  // Fixed format with no precision gives the shortest fixed text, such as 45.5, and keeps a small
  // value such as 0.008333… (from 00:00:00.5) out of exponent form.
  auto r = std::to_chars(buf, buf + sizeof buf, out.min, std::chars_format::fixed);
  out.minText.assign(buf, r.ptr);
  why.clear();
  return true;
}

bool parseStartList(const std::string& text, std::vector<NamedStart>& out, std::string& why) {
  std::size_t lineNo = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Moving past the newline means a final "\n" adds no extra line, and a last line without one
    // still ends the loop.
    at = end + 1;
    ++lineNo;
    // A CRLF line ending loses its carriage return before the blanks are trimmed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t last = line.find_last_not_of(" \t");
    std::size_t first = line.find_first_not_of(" \t");
    // Lines holding only blanks, and lines whose first non-blank is #, are skipped; a # later in a
    // line is part of it.
    if (last == std::string::npos || line[first] == '#') continue;
    // The time begins after the last blank before the line's last non-blank, and the name ends at
    // the last non-blank before that blank: "run 1  07:45" gives "run 1" and "07:45". A single
    // field has no non-blank before its gap, so it has no name.
    std::size_t gap = line.find_last_of(" \t", last);
    std::size_t nameEnd = gap == std::string::npos ? std::string::npos : line.find_last_not_of(" \t", gap);
    NamedStart entry;
    std::string problem;
    if (nameEnd == std::string::npos || nameEnd < first)
      problem = "a name and a time are wanted";
    else
      parseStartTime(line.substr(gap + 1, last - gap), entry.start, problem);
    if (!problem.empty()) {
      // Line numbers count every line from 1, including skipped ones. Entries pushed before a
      // failing line stay in out.
      why = "line " + std::to_string(lineNo) + ": " + problem;
      return false;
    }
    entry.name = line.substr(first, nameEnd - first + 1);
    out.push_back(std::move(entry));
  }
  return true;
}

// When two entries have the same name, the first one wins. A match on the whole argument beats a
// match on its last component, which is taken after the last / or \.
const StartTime* startFor(const std::vector<NamedStart>& list, const std::string& path) {
  for (const NamedStart& e : list)
    if (e.name == path) return &e.start;
  std::size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const NamedStart& e : list)
    if (e.name == base) return &e.start;
  return nullptr;
}

}  // namespace scaninfo
