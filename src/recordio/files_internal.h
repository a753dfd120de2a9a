// Pieces of the two files shared inside the record I/O layer only.
#pragma once

#include <string>

#include "recordio.h"

// The end sequence closes what is registered here.
void registerScanFile(ScanFile* f);
void registerListingFile(ListingFile* f);
// 0, or the errno of a final write that the system refused.
int closeListingFile(ListingFile& f);
// Called from the interrupt handler: async-signal-safe.
void listingOnInterrupt(ListingFile& f);
std::string describeSystemError(const char* syscall, int err);
