// Pieces of the console shared inside the record I/O layer only.
#pragma once

void consoleInputInit(int fd);
bool errorIsTerminal();
// Called from the interrupt handler: async-signal-safe.
void consoleOnInterrupt();
