/*
 * Writes the faults as a JSON array by hand. beginTruth opens the bracket, record appends each
 * object on its own indented line, and endTruth closes the array and flushes. Only the first
 * failure's errno is kept. Without the JSON library, every call does nothing and endTruth returns
 * false.
 */
#include "truth.h"

#include <cerrno>

#ifdef SCANGEN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace scangen {

#ifdef SCANGEN_HAVE_JSON

bool truthAvailable() { return true; }

namespace {

void fail(Truth& t) {
  if (!t.failed) t.err = errno;
  t.failed = true;
}

}  // namespace

void beginTruth(Truth& t, std::FILE* file) {
  t.file = file;
  if (std::fputs("[", file) < 0) fail(t);
}

void record(Truth& t, const Fault& f) {
  if (!t.file) return;
  nlohmann::ordered_json o;
  o["kind"] = f.kind;
  o["block"] = f.block;
  o["index"] = f.index;
  std::string kind = f.kind;
  // A syncseq has no size, so it is written as null; a cut's byte count is written as an integer,
  // while timer faults keep fractional seconds.
  if (kind == "syncseq")
    o["size"] = nullptr;
  else if (kind == "cut")
    o["size"] = static_cast<uint64_t>(f.size);
  else
    o["size"] = f.size;
  if (f.hasValue) {
    o["value"] = f.value;
    o["expected"] = f.expected;
  }
  // Only the first object goes without a leading comma.
  std::string line = (t.count++ == 0 ? "\n  " : ",\n  ") + o.dump();
  if (std::fputs(line.c_str(), t.file) < 0) fail(t);
}

bool endTruth(Truth& t) {
  if (!t.file) return true;
  if (std::fputs(t.count == 0 ? "]\n" : "\n]\n", t.file) < 0) fail(t);
  // Out of the buffer now: a full disk must be met before the recording
  // takes its name, not after.
  if (!t.failed && std::fflush(t.file) != 0) fail(t);
  return !t.failed;
}

#else

bool truthAvailable() { return false; }
void beginTruth(Truth& t, std::FILE* file) { t.file = file; }
void record(Truth&, const Fault&) {}
bool endTruth(Truth&) { return false; }

#endif

}  // namespace scangen
