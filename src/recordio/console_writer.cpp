// The console line writer: every console line passes through here.  The first
// character of a line is line control and is not shown; a line's line end is
// held back until the next line begins or the run ends.  Every line feed goes
// out as CR LF.  On a terminal each write goes out at once; redirected output
// is collected in a small buffer that is flushed before every console read,
// before anything is written on the error stream, and at the end of the run.
//
// Interrupts wait while this state changes, except while a send waits for
// the console to take bytes: so the handler always knows which bytes went
// out, sends only the rest, and never waits for a console nobody reads.
#include <cerrno>

#include "console.h"
#include "console_internal.h"
#include "failure.h"
#include "platform.h"

namespace {

int consoleOut = 1;
int errorOut = 2;
bool outTerminal = false;
bool errTerminal = false;
bool pending = false;
// After a refused console write nothing more is sent, so the end sequence
// cannot fail a second time on the same stream.
bool outBroken = false;

char outBuffer[4096];
std::size_t outLength = 0;
std::size_t outSent = 0;  // of the buffer, the bytes the console has taken

struct Deferred {
  Deferred() { plat::deferInterrupts(); }
  ~Deferred() { plat::allowInterrupts(); }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
};

void failConsoleWrite(int err) {
  outBroken = true;
  outLength = 0;
  outSent = 0;
  failSystem(FileNumber::ConsoleOut, "write", err, location::kWriteConsoleLine);
}

// 0, or the errno of a refused write.
int sendRest() {
  while (outSent < outLength) {
    int64_t r = plat::writeWhenReady(consoleOut, outBuffer + outSent, outLength - outSent);
    if (r < 0) return static_cast<int>(-r);
    outSent += static_cast<std::size_t>(r);
  }
  outLength = 0;
  outSent = 0;
  return 0;
}

void sendBuffer() {
  if (outLength == 0 || outBroken) return;
  int err = sendRest();
  if (err) failConsoleWrite(err);
}

void putBytes(const char* p, std::size_t n) {
  if (outBroken) return;
  while (n > 0) {
    std::size_t room = sizeof outBuffer - outLength;
    std::size_t k = n < room ? n : room;
    for (std::size_t i = 0; i < k; ++i) outBuffer[outLength + i] = p[i];
    outLength += k;
    p += k;
    n -= k;
    if (outLength == sizeof outBuffer) sendBuffer();
  }
}

// Text with each line feed expanded to CR LF.
void putText(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      putBytes(text.data() + start, i - start);
      putBytes("\r\n", 2);
      start = i + 1;
    }
  }
  putBytes(text.data() + start, text.size() - start);
}

void done() {
  if (outTerminal) sendBuffer();
}

// A line that a `/` ended gets its line feed at once; any other keeps it
// pending until the next line begins or the run ends.
void endLine(LineEnd how) {
  if (how == LineEnd::BySlash) putText("\n");
  pending = how != LineEnd::BySlash;
  done();
}

}  // namespace

void consoleInit(int in, int out, int err) {
  Deferred d;
  consoleOut = out;
  errorOut = err;
  outTerminal = plat::isTerminal(out);
  errTerminal = plat::isTerminal(err);
  pending = false;
  outBroken = false;
  outLength = 0;
  outSent = 0;
  consoleInputInit(in);
}

bool consoleIsTerminal() { return outTerminal; }
bool errorIsTerminal() { return errTerminal; }

void writeConsoleLine(std::string_view line, LineEnd how) {
  Deferred d;
  // The pending line end is cleared before it goes into the buffer: an
  // interrupt while the buffer is sent must not write it a second time.
  if (line.empty()) {
    // Only a layout's `/` can end an empty line; it has no control character.
    if (pending) {
      pending = false;
      putText("\n");
    }
    endLine(how);
    return;
  }
  char c = line[0];
  if (pending) {
    pending = false;
    switch (c) {
      case '0': putText("\n\n"); break;
      case '1': putText("\n\f"); break;
      case '+': putText("\r"); break;
      default: putText("\n"); break;
    }
    putText(line.substr(1));
  } else if (line.size() == 1) {
    putBytes(line.data(), 1);
  } else {
    switch (c) {
      case '0': putText("\n"); break;
      case '1': putText("\f"); break;
      default:
        if (outTerminal) putText("\r");
        break;
    }
    putText(line.substr(1));
  }
  endLine(how);
}

void writePendingLineEnd() {
  Deferred d;
  if (!pending) return;
  pending = false;
  putText("\n");
  done();
}

void writeConsoleRaw(std::string_view text) {
  Deferred d;
  putText(text);
  done();
}

void flushConsole() {
  Deferred d;
  sendBuffer();
}

void writeErrorText(std::string_view text) {
  // Keep the order of the two streams when they share a file.
  {
    Deferred d;
    if (!outBroken && outLength > 0 && sendRest() != 0) outBroken = true;
    outLength = 0;
    outSent = 0;
  }
  char buf[512];
  std::size_t n = 0;
  auto flush = [&] {
    if (n) plat::writeAll(errorOut, buf, n);
    n = 0;
  };
  for (char ch : text) {
    if (n + 2 > sizeof buf) flush();
    if (ch == '\n') buf[n++] = '\r';
    buf[n++] = ch;
  }
  flush();
}

// Writes what the stream takes at once; false when it takes less.
bool writeNow(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    int64_t r = plat::writeWithoutWaiting(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void consoleOnInterrupt() {
  // Async-signal-safe: only the bytes the console has not taken yet, and
  // only as far as it takes them without waiting.
  if (outBroken) return;
  if (!writeNow(consoleOut, outBuffer + outSent, outLength - outSent)) return;
  outSent = outLength;
  if (pending) writeNow(consoleOut, "\r\n", 2);
  pending = false;
}

void writeErrorOnInterrupt(const char* text, std::size_t n) { writeNow(errorOut, text, n); }
