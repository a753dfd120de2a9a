// scaninfo: tells what a recording holds before it is converted: header or
// not, layout, whole scan blocks, syncseq and timer trouble, and the answer
// for scanlist's dialogue.  Reads only; writes nothing but its report.
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "report.h"

namespace {

constexpr const char* kUsage = "usage: scaninfo [--json] FILE...\n";

constexpr const char* kHelp =
    "usage: scaninfo [--json] FILE...\n"
    "Tells what each scanner recording holds, without converting it: whether\n"
    "it begins with a header, its layout, how many whole scan blocks it has\n"
    "(the lastscan that converts them all), wrong syncseq markers, the timer\n"
    "trouble the time reconstruction will meet, and the answer to type at\n"
    "scanlist's dialogue.  Nothing is written but this report.\n"
    "\n"
    "  --json        one JSON document for all files, for scripts\n"
    "  -h, --help    show this text\n"
    "  --version     show the version\n"
    "  --            what follows is a file name, even if it begins with -\n"
    "\n"
    "Exit status: 0 every file was read, 1 some file could not be read (the\n"
    "others are still reported), 2 bad usage.\n";

void put(int fd, const std::string& text) { plat::writeAll(fd, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
  plat::ignoreBrokenPipe();
  bool json = false;
  std::vector<std::string> names;
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      put(1, kHelp);
      return 0;
    } else if (options && arg == "--version") {
      put(1, std::string("scaninfo ") + SCANLIST_VERSION + "\n");
      return 0;
    } else if (options && arg == "--json") {
      json = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      put(2, "scaninfo: unknown option '" + scaninfo::escapedName(std::string(arg)) + "'; " + kUsage);
      return 2;
    } else {
      names.emplace_back(arg);
    }
  }
  if (names.empty()) {
    put(2, std::string("scaninfo: no file given; ") + kUsage);
    return 2;
  }

  std::vector<scaninfo::Inspection> files;
  int status = 0;
  std::string text;
  for (const std::string& name : names) {
    scaninfo::Inspection info = scaninfo::inspectFile(name);
    if (!info.ok) {
      put(2, "scaninfo: " + scaninfo::escapedName(name) + ": " + info.error + "\n");
      status = 1;
    } else if (!json) {
      if (!text.empty()) text += "\n";
      text += scaninfo::textReport(info);
    }
    if (json) files.push_back(std::move(info));
  }
  put(1, json ? scaninfo::jsonReport(files, SCANLIST_VERSION) : text);
  return status;
}
