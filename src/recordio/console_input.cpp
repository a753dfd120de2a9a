// Console input, line by line.  A line ends at a line feed, a carriage
// return right before it is dropped, and the last line may end with the
// input.  Only as many bytes are read as the current line needs, so a read
// never takes input meant for a later one.  End of input is remembered: once
// the input has said so, it is never read again.
#include <cstring>

#include "console_internal.h"
#include "failure.h"
#include "freeform_input.h"
#include "platform.h"

namespace {

struct ConsoleInput {
  int fd = 0;
  unsigned char buffer[4096];
  std::size_t pos = 0;
  std::size_t length = 0;
  bool ended = false;
};

ConsoleInput input;

// Makes at least `need` (1 or 2) unread bytes available; false when the
// input ends first.
bool ensure(std::size_t need, const char* where) {
  while (input.length - input.pos < need) {
    if (input.ended) return false;
    std::size_t have = input.length - input.pos;
    std::memmove(input.buffer, input.buffer + input.pos, have);
    input.pos = 0;
    input.length = have;
    // The prompt must be out before the program waits for the answer.
    flushConsole();
    int64_t r = plat::readSome(input.fd, input.buffer + have, sizeof input.buffer - have);
    if (r < 0) failSystem(FileNumber::ConsoleIn, "read", static_cast<int>(-r), where);
    if (r == 0) {
      input.ended = true;
      return false;
    }
    input.length = have + static_cast<std::size_t>(r);
  }
  return true;
}

// Takes one line, handing its first `max` characters to `put`.  The rest of
// a longer line is skipped, or with `keepRest` left unread as the start of
// the next line.  False when the input ended before the line began.
template <class Put>
bool takeLine(Put put, std::size_t max, bool keepRest, const char* where) {
  std::size_t count = 0;
  bool begun = false;
  for (;;) {
    if (!ensure(1, where)) return begun;
    begun = true;
    unsigned char c = input.buffer[input.pos];
    if (c == '\n') {
      ++input.pos;
      return true;
    }
    if (c == '\r' && ensure(2, where) && input.buffer[input.pos + 1] == '\n') {
      input.pos += 2;
      return true;
    }
    if (count < max) {
      put(static_cast<char>(c));
      ++count;
    } else if (keepRest) {
      return true;
    }
    ++input.pos;
  }
}

[[noreturn]] void endOfInput(const char* where) {
  failRun(runFailure(FailureNumber::EndOfInput, FileNumber::ConsoleIn, where));
}

// The console as a stream of characters: a line is never held whole, so an
// answer line of any length is read in the room of the input buffer.
class ConsoleLines : public LineSource {
 public:
  bool nextLine(std::string& line) override {
    line.clear();
    if (!beginLine()) return false;
    for (int c; (c = peek()) != kLineEnd; advance()) line.push_back(static_cast<char>(c));
    return true;
  }

  bool beginLine() override {
    if (inLine_) finishLine();
    if (!ensure(1, kWhere)) return false;
    inLine_ = true;
    return true;
  }

  int peek() override {
    if (!inLine_ || !ensure(1, kWhere)) return kLineEnd;
    unsigned char c = input.buffer[input.pos];
    if (c == '\n') return kLineEnd;
    if (c == '\r' && ensure(2, kWhere) && input.buffer[input.pos + 1] == '\n') return kLineEnd;
    return c;
  }

  void advance() override { ++input.pos; }

  void endRead() override {
    if (inLine_) finishLine();
  }

 private:
  static constexpr const char* kWhere = location::kReadFreeFormValues;

  // Passes over the rest of the current line and its line end.
  void finishLine() {
    while (peek() != kLineEnd) advance();
    if (ensure(1, kWhere)) {
      if (input.buffer[input.pos] == '\r') ++input.pos;
      ++input.pos;
    }
    inLine_ = false;
  }

  bool inLine_ = false;
};

}  // namespace

void consoleInputInit(int fd) {
  input.fd = fd;
  input.pos = 0;
  input.length = 0;
  input.ended = false;
}

void readWholeLine(char* text, std::size_t n) {
  std::size_t k = 0;
  if (!takeLine([&](char c) { text[k++] = c; }, n, false, location::kReadWholeLine))
    endOfInput(location::kReadWholeLine);
  std::memset(text + k, ' ', n - k);
}

std::size_t readPromptLine(char* buf, std::size_t max) {
  std::size_t k = 0;
  if (!takeLine([&](char c) { buf[k++] = c; }, max, true, location::kReadPromptLine))
    endOfInput(location::kReadPromptLine);
  return k;
}

void readFreeFormValues(std::initializer_list<ValueRef> vars) {
  ConsoleLines lines;
  FreeFormResult r = parseFreeFormValues(lines, std::span(vars.begin(), vars.size()));
  if (r.ok()) return;
  failRun(runFailure(r.number, FileNumber::ConsoleIn, location::kReadFreeFormValues,
                     std::move(r.detail)));
}
