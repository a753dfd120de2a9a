// Pieces of the two files shared inside the record I/O layer only.
#pragma once

#include "files.h"

// The end sequence closes what is registered here.
void registerScanFile(ScanFile* f);
void registerListingFile(ListingFile* f);
void closeScanFile(ScanFile& f);
// 0, or the errno of a final write that the system refused.
int closeListingFile(ListingFile& f);
// Called from the interrupt handler: async-signal-safe.  0, or the errno of
// the handler's own final write when the file refused it.
int listingOnInterrupt(ListingFile& f);
// The system call that the last refusal of the listing came from.
const char* listingRefusedCall();
