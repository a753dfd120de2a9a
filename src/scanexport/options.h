// The command line of scanexport: the recording, the answers scanlist's
// dialogue would take, and the shape of the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "columns.h"

namespace scanexport {

enum class HeaderChoice : uint8_t { Yes, No, Auto };
enum class Format : uint8_t { Csv, Tsv, Blank };

// The start of the recording, as scanlist's dialogue takes it (hour and
// minutes with a fraction), and in seconds for the time of day.
struct StartTime {
  bool given = false;
  int32_t hr = 0;
  double min = 0;      // the double nearest to the minutes with the seconds
  double seconds = 0;  // hr * 3600 + min * 60
};

// A bound of --from-time/--to-time: seconds since the start time, or a time
// of day.
struct TimeBound {
  bool given = false;
  bool timeOfDay = false;
  double seconds = 0;  // elapsed seconds, or seconds of the day
};

struct Options {
  std::string recording;
  StartTime start;
  int32_t firstscan = 1;
  bool lastGiven = false;  // false: to the end of the recording
  int32_t lastscan = 0;
  HeaderChoice header = HeaderChoice::Auto;
  std::vector<Column> columns;
  Format format = Format::Csv;
  bool headerLine = false;
  std::string output = "-";
  bool crlf = false;
  TimeBound from, to;  // from inclusive, to exclusive
};

enum class ParseOutcome { Run, Help, Version, UsageError };

struct Parsed {
  ParseOutcome outcome = ParseOutcome::Run;
  Options options;
  std::string error;  // for a usage error
};

Parsed parseCommandLine(int argc, char** argv);

// "HH:MM" or "HH:MM:SS[.s]"; false with why for anything else.
bool parseClockTime(const std::string& text, StartTime& out, std::string& why);

}  // namespace scanexport
