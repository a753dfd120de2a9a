// Files that are plainly something else than a recording: what their first
// bytes say they are.  Only a file in which no layout lines up is judged so
// (inspect.cpp): a recording is never called foreign for its first bytes.
#pragma once

#include <cstddef>
#include <string>

namespace scaninfo {

// Bytes of the start of a file the judgement looks at.
inline constexpr std::size_t kForeignSample = 64 * 1024;

// "a PNG image", "a text file", ...; empty when the bytes (the first `n`
// of the file, `whole` when that is all of it) tell nothing.
std::string foreignKind(const unsigned char* head, std::size_t n, bool whole);

}  // namespace scaninfo
