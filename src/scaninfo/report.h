// The inspection as plain text for people and as JSON for scripts.
#pragma once

#include <string>
#include <vector>

#include "inspect.h"

namespace scaninfo {

// The report of one file that could be read.
std::string textReport(const Inspection& info);

// The command that writes a compressed recording's decompressed file,
// e.g. "zstd -d a.bin.zst".
std::string decompressHint(const Inspection& info);

// {"version": ..., "files": [...]} for every file, read or not.  Names that
// are not UTF-8 come out with their bad bytes replaced, and byte for byte in
// "path_escaped".
std::string jsonReport(const std::vector<Inspection>& files, const std::string& version);

// A name with control bytes (C1 ones too), backslashes and bytes that are
// not UTF-8 text written as \xHH, and with `ascii` every byte above 0x7e
// too, so that it is plain ASCII.
std::string escapedName(const std::string& name, bool ascii = false);

}  // namespace scaninfo
