/*
 * Turns the command line into Options. parseCommandLine walks the arguments once. Bare words, "-",
 * and every argument after "--" go to a file list. Each known option takes its value after "=" or
 * from the next argument and is handed to a small parser. The --decimals text is held back and
 * applied only after the loop, so a --columns given after it still gets those decimals. Checks
 * that need the whole line run at the end: one recording, not standard input, and --start where
 * columns or time-of-day bounds need it. Any failure returns a Parsed marked UsageError with its
 * message.
 */
#include "options.h"

#include <charconv>
#include <string_view>

#include "start_time.h"

namespace scanexport {

namespace {

// A leading sign is refused here because from_chars would accept '-'. The whole text must be
// consumed, so "12x" fails. A value beyond int32 fails through the error code.
bool wholeNumber(std::string_view text, int32_t& n) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size();
}

// A plain decimal number: digits with at most one point, no sign, no
// exponent.
bool decimal(std::string_view text, double& v) {
  // This scan rejects signs, exponents, "inf" and a second point before from_chars sees the text,
  // since from_chars would accept some of those. "." alone fails for having no digit. For example
  // "90.5" passes; "1e3" and "-2" do not.
  bool digit = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  if (!digit) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool parseClockTime(const std::string& text, StartTime& out, std::string& why) {
  // The dialogue's hour and minutes as scaninfo makes them for its answers,
  // so that thr is the listing's for those answers.
  scaninfo::StartTime t;
  if (!scaninfo::parseStartTime(text, t, why)) return false;
  out.given = true;
  out.hr = t.hr;
  out.min = t.min;
  // For example, hr 10 and min 30.5 give 36000 + 1830 = 37830 seconds of the day.
  out.seconds = static_cast<double>(t.hr) * 3600 + t.min * 60;
  return true;
}

namespace {

bool parseScans(std::string_view text, Options& o, std::string& error) {
  std::size_t colon = text.find(':');
  int32_t first, last = 0;
  // With "FIRST:end", last stays 0 and lastGiven becomes false, meaning to the end of the
  // recording.
  bool toEnd = colon != std::string_view::npos && text.substr(colon + 1) == "end";
  if (colon == std::string_view::npos || !wholeNumber(text.substr(0, colon), first) ||
      (!toEnd && !wholeNumber(text.substr(colon + 1), last))) {
    error = "--scans takes FIRST:LAST or FIRST:end, not '" + std::string(text) + "'";
    return false;
  }
  // "0:end" and "5:3" fail; "3:3", a single scan, passes.
  if (first < 1 || (!toEnd && last < first)) {
    error = "--scans " + std::string(text) + ": scans are numbered from 1 and LAST is not below FIRST";
    return false;
  }
  o.firstscan = first;
  o.lastGiven = !toEnd;
  o.lastscan = last;
  return true;
}

// A time of day when it has a colon, else seconds.
bool parseBound(const std::string& text, TimeBound& b, std::string& why) {
  b.given = true;
  // A colon alone decides the kind before any parsing, so "1:30" is a time of day;
  // parseCommandLine later demands --start for it.
  b.timeOfDay = text.find(':') != std::string::npos;
  if (b.timeOfDay) {
    StartTime clock;
    if (!parseClockTime(text, clock, why)) return false;
    b.seconds = clock.seconds;
    return true;
  }
  // `why` is set before the parse and is read only on failure, so this one message covers every
  // way decimal can refuse the text.
  why = "'" + text + "' is neither seconds since the start time (e.g. 90.5) nor a time of day HH:MM[:SS.s]";
  return decimal(text, b.seconds);
}

}  // namespace

Parsed parseCommandLine(int argc, char** argv) {
  Parsed p;
  Options& o = p.options;
  o.columns = defaultColumns();
  std::string decimals;
  bool decimalsGiven = false;
  std::vector<std::string> files;
  // fail marks the outcome and returns a copy of p, so "return fail(...)" ends the whole parse in
  // one step.
  auto fail = [&](std::string message) {
    p.outcome = ParseOutcome::UsageError;
    p.error = std::move(message);
    return p;
  };
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    // "-" and an empty argument count as names, not options; after "--", every argument does.
    if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      p.outcome = ParseOutcome::Help;
      return p;
    }
    if (arg == "--version") {
      p.outcome = ParseOutcome::Version;
      return p;
    }
    if (arg == "--header-line") {
      o.headerLine = true;
      continue;
    }
    if (arg == "--crlf") {
      o.crlf = true;
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    std::string name = arg, value;
    std::size_t eq = arg.find('=');
    // Only a "--" option splits at "=": "-o=x" stays whole and is then reported as unknown.
    bool inlineValue = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inlineValue) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    static const char* const kWithValue[] = {"--start", "--scans",  "--header",    "--columns", "--decimals",
                                             "--format", "-o",      "--output",    "--from-time", "--to-time"};
    bool known = false;
    for (const char* n : kWithValue) known = known || name == n;
    if (!known) return fail("unknown option '" + arg + "'");
    if (!inlineValue) {
      // The next argument is taken as the value even when it begins with '-'.
      if (k + 1 >= argc) return fail(name + " needs a value");
      value = argv[++k];
    }
    std::string error;
    if (name == "--start") {
      if (!parseClockTime(value, o.start, error)) return fail("--start: " + error);
    } else if (name == "--scans") {
      if (!parseScans(value, o, error)) return fail(error);
    } else if (name == "--header") {
      if (value == "yes") o.header = HeaderChoice::Yes;
      else if (value == "no") o.header = HeaderChoice::No;
      else if (value == "auto") o.header = HeaderChoice::Auto;
      else return fail("--header takes yes, no or auto, not '" + value + "'");
    } else if (name == "--columns") {
      if (!parseColumns(value, o.columns, error)) return fail("--columns: " + error);
    } else if (name == "--decimals") {
      // Kept as text until the column list is final, then applied once after the loop.
      decimals = value;
      decimalsGiven = true;
    } else if (name == "--format") {
      if (value == "csv") o.format = Format::Csv;
      else if (value == "tsv") o.format = Format::Tsv;
      else if (value == "blank") o.format = Format::Blank;
      else return fail("--format takes csv, tsv or blank, not '" + value + "'");
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) return fail(name + " needs a file name, or - for standard output");
      o.output = value;
    } else if (name == "--from-time" || name == "--to-time") {
      TimeBound& b = name == "--from-time" ? o.from : o.to;
      if (!parseBound(value, b, error)) return fail(name + ": " + error);
    }
  }
  if (files.empty()) return fail("no recording given");
  // files[1] names the first surplus argument in the message.
  if (files.size() > 1) return fail("one recording at a time ('" + files[1] + "' is a second)");
  o.recording = files[0];
  if (o.recording == "-") return fail("the recording must be a file, not standard input");
  if (decimalsGiven) {
    std::string error;
    if (!applyDecimals(decimals, o.columns, error)) return fail("--decimals: " + error);
  }
  // These checks wait until every argument is read, since --start may come after the columns or
  // bounds that need it.
  if (!o.start.given) {
    for (const Column& c : o.columns)
      if (needsStart(c.id))
        return fail(std::string("column '") + infoOf(c.id).name + "' needs --start (the time the recording started)");
    if ((o.from.given && o.from.timeOfDay) || (o.to.given && o.to.timeOfDay))
      return fail("a time of day in --from-time or --to-time needs --start");
  }
  return p;
}

}  // namespace scanexport
