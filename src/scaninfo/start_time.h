// The start of a recording as a person writes it, HH:MM[:SS[.s]], and as the
// dialogue takes it: a whole hour, and minutes that may carry a fraction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scaninfo {

struct StartTime {
  int32_t hr = 0;
  double min = 0;       // the double nearest to minutes + seconds / 60
  std::string hrText;   // "7"
  std::string minText;  // "45", "45.5", "45.333333333333336": reads back as min exactly
};

// False, with why, for anything but a time of day: hour 0-23, minutes and
// seconds 00-59 of two digits, at most nine decimals of a second.
bool parseStartTime(const std::string& text, StartTime& out, std::string& why);

// A start time for each recording, from a file of lines "NAME TIME": the
// time is the line's last field, the name all before it (blanks around it
// dropped); blank lines and lines starting with # are skipped.
struct NamedStart {
  std::string name;
  StartTime start;
};
bool parseStartList(const std::string& text, std::vector<NamedStart>& out, std::string& why);

// The entry for a file argument: the one named as given, else the one named
// as the argument's last component; null when none is.
const StartTime* startFor(const std::vector<NamedStart>& list, const std::string& path);

}  // namespace scaninfo
