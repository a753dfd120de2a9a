// Pieces of the console shared inside the record I/O layer only.
#pragma once

#include <cstddef>

void consoleInputInit(int fd);
bool errorIsTerminal();
// Called from the interrupt handler: async-signal-safe.
void consoleOnInterrupt();
// The same for text on the error stream, which it may not wait for.
void writeErrorOnInterrupt(const char* text, std::size_t n);
