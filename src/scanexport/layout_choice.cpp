// Header or not: as the user says, or as scaninfo judges it from the bytes.
#include <string>

#include "export_run.h"
#include "inspect.h"
#include "platform.h"

namespace scanexport {

bool chooseLayout(const Options& o, Recording& rec, RecordingLayout& out, std::vector<std::string>& notes,
                  std::string& error) {
  bool header = o.header == HeaderChoice::Yes;
  if (o.header == HeaderChoice::Auto) {
    scaninfo::Inspection info = scaninfo::inspectFile(o.recording);
    if (!info.ok) {
      error = info.error;
      return false;
    }
    header = info.hasHeader;
    if (info.headerFits == info.plainFits)
      notes.push_back(std::string(info.headerFits ? "the scan blocks line up both after a header and without one"
                                                  : "the syncseq markers line up neither after a header nor without one") +
                      "; read " + (header ? "with" : "without") + " a header (--header yes or no decides)");
  }
  if (!header) {
    out.layout = defaultLayout();
    out.firstBlock = kFirstBlockNoHeader - 1;
    return true;
  }
  unsigned char h[kHeaderLength];
  startReading(rec, 0, kHeaderLength);
  std::size_t got;
  const unsigned char* p = take(rec, kHeaderLength, got);
  if (got < static_cast<std::size_t>(kHeaderLength)) {
    error = rec.err ? std::string("cannot read the header: ") + plat::errorText(rec.err)
                    : "shorter than the 47-byte header (" + std::to_string(rec.size) + " bytes)";
    return false;
  }
  std::copy(p, p + kHeaderLength, h);
  out.layout = layoutOf(decodeHeader(h));
  out.firstBlock = kHeaderLength;
  return true;
}

}  // namespace scanexport
