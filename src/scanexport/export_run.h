// The export: the scan blocks from the first asked for, each measurement
// decoded and timed as the conversion does it, and the lines of those
// selected written to the sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "layout_choice.h"
#include "line_writer.h"
#include "options.h"
#include "recording.h"
#include "sink.h"

namespace scanexport {

struct ExportResult {
  bool ok = false;
  std::string error;
  bool outputFailed = false;  // the error is the output's, not the recording's
  std::vector<std::string> notes;  // warnings that leave the export whole
  int64_t lines = 0;
};

ExportResult exportMeasurements(const Options& o, const RecordingLayout& rl, Recording& rec, LineWriter& w,
                                Sink& sink);

}  // namespace scanexport
