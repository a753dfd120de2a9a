// Pieces of the console shared inside the record I/O layer only.
#pragma once

#include <cstddef>
#include <string_view>

// Which descriptors are the console; decides terminal or redirected once.
// startRun calls it with 0, 1, 2; a test may call it again with its own.
void consoleInit(int in, int out, int err);

bool consoleIsTerminal();
bool errorIsTerminal();
void writePendingLineEnd();
// Text straight to the console, each line feed as CR LF, with no line control.
void writeConsoleRaw(std::string_view text);
// Hands buffered console output to the system (before reads and at the end).
void flushConsole();
// Text on the error stream, each line feed as CR LF.  Never fails the run.
void writeErrorText(std::string_view text);

// Console input descriptor; resets the reader (called from consoleInit).
void consoleInputInit(int fd);
// One line of at most `max` characters; the rest of a longer line is left for
// the next read.  End of input ends the run (EndOfInput).
std::size_t readPromptLine(char* buf, std::size_t max);

// Called from the interrupt handler: async-signal-safe.
void consoleOnInterrupt();
// The same for text on the error stream, which it may not wait for.
void writeErrorOnInterrupt(const char* text, std::size_t n);
