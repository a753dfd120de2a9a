/*
 * Builds the report for scripts: jsonReport puts one object per inspection, made by fileObject, in
 * a "files" array under the version. A file that could not be read gets its path, ok and error,
 * plus the foreign and compression keys only when there is something to say about them. A readable
 * file gets every key, and null marks a missing header, timer or answer, so scripts can read the
 * keys without checking for each one. Events are reported as a count plus the list of their first
 * blocks.
 */
#include <nlohmann/json.hpp>

#include "report.h"

namespace scaninfo {

namespace {

// Keys in the order written, for people reading it too.
using json = nlohmann::ordered_json;

json occurrences(const Occurrences& o) {
  return json{{"count", o.count}, {"first_blocks", o.firstBlocks}};
}

// compressed_size is written only beside a named compression; an uncompressed file gets
// "compression": null and no size key at all.
void compression(json& f, const Inspection& info) {
  if (info.compression.empty()) {
    f["compression"] = nullptr;
    return;
  }
  f["compression"] = info.compression;
  f["compressed_size"] = info.compressedSize;
}

json fileObject(const Inspection& info) {
  json f;
  f["path"] = info.path;
  // "path" keeps the bytes as given, with bytes that are not UTF-8 replaced when dumped; this copy
  // escapes every byte above 0x7e, so it is plain ASCII that still holds the exact name.
  f["path_escaped"] = escapedName(info.path, true);
  f["ok"] = info.ok;
  // A failed file stops here: a foreign recording is also marked not convertible, and the
  // compression keys appear only when a foreign format or a compression was found.
  if (!info.ok) {
    if (!info.foreign.empty()) {
      f["convertible"] = false;
      f["foreign"] = info.foreign;
    }
    f["error"] = info.error;
    if (!info.foreign.empty() || !info.compression.empty()) compression(f, info);
    return f;
  }
  f["size"] = info.size;
  compression(f, info);
  f["has_header"] = info.hasHeader;
  // The header block depends on headerPossible, not hasHeader, so values can be shown for a header
  // that is not in use; looks_usual is true exactly when headerOddities is empty.
  if (info.headerPossible) {
    const ScanHeader& h = info.header;
    f["header"] = json{{"hbytes", h.hbytes},
                       {"bytes_per_scan", h.scanbytes},
                       {"nbytes", h.nbytes},
                       {"nmeas", h.nmeas},
                       {"urange", static_cast<double>(h.urange)},
                       {"uangle", static_cast<double>(h.uangle)},
                       {"utimer", static_cast<double>(h.utimer)},
                       {"angleid", h.angleid},
                       {"looks_usual", info.headerOddities.empty()},
                       {"oddities", info.headerOddities}};
  } else {
    f["header"] = nullptr;
  }
  f["header_layout_fits"] = info.headerFits;
  f["no_header_layout_fits"] = info.plainFits;
  const ScanLayout& l = info.layout;
  // angleid comes only from a header, so it is null when hasHeader is false, even if a possible
  // header was read.
  f["layout"] = json{{"nbytes", l.nbytes},
                     {"nmeas", l.nmeas},
                     {"block_bytes", info.blockBytes},
                     {"first_block_byte", info.firstBlockByte},
                     {"urange", l.urange},
                     {"uangle", l.uangle},
                     {"utimer", l.utimer},
                     {"angleid", info.hasHeader ? json(info.header.angleid) : json(nullptr)}};
  // Only Convertible::Yes counts as true; every other value is written as false.
  f["convertible"] = info.convertible == Convertible::Yes;
  f["whole_blocks"] = info.wholeBlocks;
  f["trailing_bytes"] = info.trailingBytes;
  f["duration_seconds"] = info.durationSeconds;
  f["syncseq_mismatches"] = occurrences(info.syncseq);
  const TimerReport& t = info.timer;
  if (t.timed) {
    json glitches = occurrences(t.glitches);
    // The glitches object adds off_time_taken to its count and first blocks.
    glitches["off_time_taken"] = t.glitchesTaken;
    f["timer"] = json{{"replaced", occurrences(t.replaced)},
                      {"glitches", glitches},
                      {"jumps", occurrences(t.jumps)},
                      {"late_blocks", occurrences(t.lateBlocks)},
                      {"new_seconds", t.newSeconds},
                      {"drift_seconds", t.driftSeconds}};
  } else {
    f["timer"] = nullptr;
  }
  f["other_answer"] = info.otherAnswer;
  std::string values = answerValues(info);
  // With no answer values there is no answer object; when there are values but dialogueName is
  // empty, the name is null.
  if (values.empty())
    f["answer"] = nullptr;
  else
    f["answer"] = json{{"name", dialogueName(info).empty() ? json(nullptr) : json(dialogueName(info))},
                       {"values", values}};
  f["warnings"] = info.warnings;
  return f;
}

}  // namespace

std::string jsonReport(const std::vector<Inspection>& files, const std::string& version) {
  json doc;
  doc["version"] = version;
  doc["files"] = json::array();
  for (const Inspection& info : files) doc["files"].push_back(fileObject(info));
  // Bytes that are not UTF-8 (in names) become U+FFFD rather than an error.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace scaninfo
