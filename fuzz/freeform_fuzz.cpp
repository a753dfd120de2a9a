// The free-form value reader on arbitrary typed bytes.  Input: byte 0 gives
// the number of variables (1 to 8, low three bits), bytes 1 and 2 their kinds
// (two bits each: integer, real, logical, and integer again); the rest is what
// the user typed.
//
// Checks: the reader ends only in its own failure numbers; the console path
// (line reader, readFreeFormValues, the run's end) agrees with the parser fed
// line by line; and values read back from their own shortest exact text are
// the same values, so no conversion loses or invents a digit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "freeform_input.h"

namespace {

constexpr std::size_t kMaxVars = 8;

// Lines as the console reader cuts them: at each line feed, without a
// carriage return right before it; the last line may end with the input.
class MemoryLines : public LineSource {
 public:
  explicit MemoryLines(std::string_view text) : text_(text) {}
  bool nextLine(std::string& line) override {
    if (pos_ >= text_.size()) return false;
    std::size_t lf = text_.find('\n', pos_);
    std::size_t end = lf == std::string_view::npos ? text_.size() : lf;
    std::size_t cut = end;
    if (lf != std::string_view::npos && cut > pos_ && text_[cut - 1] == '\r') --cut;
    line.assign(text_.substr(pos_, cut - pos_));
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Vars {
  std::size_t count = 0;
  ValueKind kinds[kMaxVars];
  int32_t ints[kMaxVars];
  double reals[kMaxVars];
  ValueRef refs[kMaxVars];

  Vars(std::size_t n, const ValueKind* k, int32_t intStart, double realStart) : count(n) {
    for (std::size_t i = 0; i < n; ++i) {
      kinds[i] = k[i];
      ints[i] = intStart;
      reals[i] = realStart;
      refs[i].kind = k[i];
      refs[i].target = k[i] == ValueKind::Real ? static_cast<void*>(&reals[i])
                                               : static_cast<void*>(&ints[i]);
    }
  }
  std::span<const ValueRef> span() const { return std::span<const ValueRef>(refs, count); }
};

bool sameValues(const Vars& a, const Vars& b) {
  for (std::size_t i = 0; i < a.count; ++i) {
    switch (a.kinds[i]) {
      case ValueKind::Integer:
        if (a.ints[i] != b.ints[i]) return false;
        break;
      case ValueKind::Logical:
        if ((a.ints[i] != 0) != (b.ints[i] != 0)) return false;
        break;
      case ValueKind::Real:
        if (std::isnan(a.reals[i]) ? !std::isnan(b.reals[i]) : a.reals[i] != b.reals[i])
          return false;
        break;
    }
  }
  return true;
}

// What console input may fail with.
bool inputFailure(FailureNumber number) {
  using enum FailureNumber;
  switch (number) {
    case None: case EndOfInput: case IntegerOutOfRange: case NotInNumber: case RealOutOfRange:
    case QuotedValue: case OpeningParenthesis: case BadRepeatCount: case NotLogical:
      return true;
    default:
      return false;
  }
}

// The same read through the console: the run's end, if any, is caught.
fuzzing::RunEnded readThroughConsole(fuzzing::Console& console, std::string_view typed,
                                     Vars& v) {
  console.start(typed.data(), typed.size());
  const ValueRef* r = v.refs;
  try {
    switch (v.count) {
      case 1: readFreeFormValues({r[0]}); break;
      case 2: readFreeFormValues({r[0], r[1]}); break;
      case 3: readFreeFormValues({r[0], r[1], r[2]}); break;
      case 4: readFreeFormValues({r[0], r[1], r[2], r[3]}); break;
      case 5: readFreeFormValues({r[0], r[1], r[2], r[3], r[4]}); break;
      case 6: readFreeFormValues({r[0], r[1], r[2], r[3], r[4], r[5]}); break;
      case 7: readFreeFormValues({r[0], r[1], r[2], r[3], r[4], r[5], r[6]}); break;
      default: readFreeFormValues({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]}); break;
    }
  } catch (const fuzzing::RunEnded& e) {
    return e;
  }
  fuzzing::RunEnded read;
  read.status = 0;
  return read;
}

// Every value as a text that reads back exactly: %.17g for reals.
std::string render(const Vars& v) {
  std::string line;
  for (std::size_t i = 0; i < v.count; ++i) {
    char buf[64];
    switch (v.kinds[i]) {
      case ValueKind::Integer: snprintf(buf, sizeof buf, "%d", v.ints[i]); break;
      case ValueKind::Logical: snprintf(buf, sizeof buf, "%s", v.ints[i] ? ".TRUE." : "f"); break;
      case ValueKind::Real: snprintf(buf, sizeof buf, "%.17g", v.reals[i]); break;
    }
    if (i) line += i % 2 ? " , " : "\t";
    line += buf;
  }
  return line;
}

fuzzing::Console* console = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console = new fuzzing::Console;
  setRunEndHook(fuzzing::onRunEnd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t count = (data[0] & 7) + 1;
  unsigned kindBits = data[1] | (data[2] << 8);
  ValueKind kinds[kMaxVars];
  for (std::size_t i = 0; i < count; ++i) {
    unsigned k = (kindBits >> (2 * i)) & 3;
    kinds[i] = k == 1 ? ValueKind::Real : k == 2 ? ValueKind::Logical : ValueKind::Integer;
  }
  std::string_view typed(reinterpret_cast<const char*>(data + 3), size - 3);

  Vars direct(count, kinds, 0x5a5a5a5a, -1234.5);
  MemoryLines lines(typed);
  FreeFormResult r = parseFreeFormValues(lines, direct.span());
  if (!inputFailure(r.number)) abort();
  if (r.number == FailureNumber::NotInNumber && r.detail.size() != 1) abort();
  if ((r.number == FailureNumber::IntegerOutOfRange || r.number == FailureNumber::RealOutOfRange) &&
      r.detail.empty())
    abort();

  Vars viaConsole(count, kinds, 0x5a5a5a5a, -1234.5);
  fuzzing::RunEnded end = readThroughConsole(*console, typed, viaConsole);
  if (end.number != r.number) abort();
  if (!r.ok()) {
    if (end.status != exitStatusOf(r.number) || end.fileNumber != FileNumber::ConsoleIn) abort();
    std::string err = fuzzing::contents(console->err);
    if (!fuzzing::lineFeedsAreCrLf(err)) abort();
    if (!r.detail.empty() && err.find(r.detail) == std::string::npos) abort();
  }
  if (!sameValues(direct, viaConsole)) abort();

  // Read back what was read: the same values, every variable given one.
  std::string again = render(direct);
  Vars reread(count, kinds, -7, 42.25);
  MemoryLines againLines(again);
  FreeFormResult r2 = parseFreeFormValues(againLines, reread.span());
  if (!r2.ok() || !sameValues(direct, reread)) {
    fprintf(stderr, "read back \"%s\": failure %d\n", again.c_str(), r2.number);
    abort();
  }
  return 0;
}
