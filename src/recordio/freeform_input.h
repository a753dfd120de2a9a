// Free-form value input, split from the console so that it can be driven
// from any source of lines.  readFreeFormValues is this parser fed by the
// console line reader; a failure comes back as its number and detail and the
// caller decides how to end the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "recordio.h"

// Where the parser takes its lines from.  A line is handed over without its
// line end.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line into `line`; false at the end of input.
  virtual bool nextLine(std::string& line) = 0;
};

// number 0: success.  Otherwise a failure number of console input (21, 171,
// 173, 176, 182, 184, 185, 1202) with its detail: the value text for 171 and
// 176, the offending character for 173, empty for the others.
struct FreeFormResult {
  int number = 0;
  std::string detail;
  bool ok() const { return number == 0; }
};

// Reads values into `vars` in order, starting on a fresh line and taking as
// many lines as it needs.  The rest of the last line taken is dropped.  On a
// failure the variables filled before it keep their new values.
FreeFormResult parseFreeFormValues(LineSource& source,
                                   std::span<const ValueRef> vars);

// Conversion of one value text for each kind.  `out` is written only on
// success.
FreeFormResult convertInteger(std::string_view text, int32_t& out);
FreeFormResult convertReal(std::string_view text, double& out);
FreeFormResult convertLogical(std::string_view text, int32_t& out);

// Console input descriptor; resets the reader (called from consoleInit).
void consoleInputInit(int fd);
