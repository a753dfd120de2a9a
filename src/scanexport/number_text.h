// Numbers as text, written in place: the standard library's shortest text
// that reads back to the same double, or a fixed count of decimals.  No
// locale: a full stop, no grouping, no plus sign.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace scanexport {

// Room one value's text may take: a double in fixed notation has at most
// 309 integer digits, a sign, a point and 17 decimals.
inline constexpr std::size_t kNumberRoom = 330;

inline char* integerText(char* p, int64_t v) {
  return std::to_chars(p, p + 24, v).ptr;
}

// decimals < 0: the shortest text that reads back to v.
inline char* realText(char* p, double v, int decimals) {
  if (decimals < 0) return std::to_chars(p, p + kNumberRoom, v).ptr;
  return std::to_chars(p, p + kNumberRoom, v, std::chars_format::fixed, decimals).ptr;
}

// A time of day in seconds as hh:mm:ss with `decimals` digits of the second,
// counted from midnight of the start's day and wrapping after 24 hours.  A
// value no clock shows (negative, not finite or absurdly large, from an odd
// header) is written as a plain number instead.
inline char* clockText(char* p, double seconds, int decimals) {
  if (!(seconds >= 0 && seconds < 1e12)) return realText(p, seconds, -1);
  double whole = std::floor(seconds);
  int64_t scale = 1;
  for (int k = 0; k < decimals; ++k) scale *= 10;
  int64_t fraction = std::llround((seconds - whole) * static_cast<double>(scale));
  int64_t s = static_cast<int64_t>(whole);
  if (fraction >= scale) {  // rounded up to the next second
    fraction -= scale;
    ++s;
  }
  s %= 86400;
  auto two = [&](int64_t v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(s / 3600);
  *p++ = ':';
  two(s / 60 % 60);
  *p++ = ':';
  two(s % 60);
  if (decimals > 0) {
    *p++ = '.';
    for (int k = decimals - 1; k >= 0; --k, fraction /= 10) p[k] = static_cast<char>('0' + fraction % 10);
    p += decimals;
  }
  return p;
}

}  // namespace scanexport
