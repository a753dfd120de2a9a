// How the recording is laid out: from its header, or the defaults of a
// recording without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "options.h"
#include "recording.h"

namespace scanexport {

struct RecordingLayout {
  ScanLayout layout;
  int64_t firstBlock = 0;  // offset of scan block 1, from 0
};

// Settles the layout as --header says: "auto" takes scaninfo's judgement.
// False with a message; notes tell of a doubtful judgement.
bool chooseLayout(const Options& o, Recording& rec, RecordingLayout& out, std::vector<std::string>& notes,
                  std::string& error);

// Whether the syncseq markers of the first scan blocks line up, with a
// header or without, in the recording's first bytes.
bool blocksLineUp(const unsigned char* bytes, std::size_t n);

// Bytes at the start of a recording that the judgement looks at.
extern const std::size_t kJudgedBytes;

}  // namespace scanexport
