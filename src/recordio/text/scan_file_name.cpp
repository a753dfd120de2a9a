// The rule for a typed scanner-file name.
#include "scan_file_name.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// A separator may not end the name, be followed by '/', or follow a blank.
bool scanFileNameAccepted(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!isSeparator(name[i])) continue;
    if (i + 1 == name.size()) return false;
    if (name[i + 1] == '/') return false;
    if (i > 0 && name[i - 1] == ' ') return false;
  }
  return true;
}
