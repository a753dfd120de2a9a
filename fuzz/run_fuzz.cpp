// A whole run in process on an arbitrary scanner file and arbitrary answers.
// Input: byte 0 holds flags (bit 0: a former "scanlist.out" of 'X' bytes
// exists), bytes 1-2 the length of the answers (little-endian), then the
// answers as typed, then the bytes of the scanner file "s".
//
// After each run: the end status is one of 0, 4, 8, 12, 16 and fits the way
// the run ended; the error stream holds a stop message, a two-line failure
// report or nothing, as that end requires; the console ends with a line end
// and every line feed is CR LF; no descriptor is left open; and the listing
// is either the untouched former file or whole 61-byte CR LF lines only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console_fixture.h"
#include "convert.h"

namespace {

constexpr const char* kScanName = "s";
constexpr std::size_t kFormerSize = 3000;
// Larger files only slow the search: each byte is read at most once.
constexpr std::size_t kMaxFileSize = 1 << 20;

fuzzing::Console* console = nullptr;
std::string workDir;
// Each run works in workDir; between runs the fuzzer's own directory is
// current again, so relative corpus and artifact paths keep working.
int startDir = -1;
// SCANLIST_FUZZ_SHOW=1 shows each run's console, to look into a finding.
bool showRuns = false;

// The scanner-file name must not reach outside the working directory: a name
// with a separator could name any file of the machine (a huge one, or a
// device).  The name comes from the first line, or, when its first 72
// characters are blank, from any later line at the name prompt.
bool nameStaysInWorkDir(std::string_view answers) {
  std::string_view first = answers.substr(0, answers.find('\n'));
  if (first.size() > 72) first = first.substr(0, 72);
  if (first.find('/') != std::string_view::npos) return false;
  bool mayBeBlank = first.find_first_not_of(" \r") == std::string_view::npos;
  return !mayBeBlank || answers.find('/') == std::string_view::npos;
}

void writeWhole(const char* path, const void* p, std::size_t n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, static_cast<const char*>(p) + done, n - done);
    if (w <= 0) abort();
    done += static_cast<std::size_t>(w);
  }
  close(fd);
}

std::string readWhole(const char* path, bool& exists) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  exists = fd >= 0;
  if (fd < 0) return {};
  std::string s = fuzzing::contents(fd);
  close(fd);
  return s;
}

bool wholeListingLines(const std::string& listing) {
  if (listing.size() % 61 != 0) return false;
  for (std::size_t at = 0; at < listing.size(); at += 61) {
    for (std::size_t k = 0; k < 59; ++k) {
      char c = listing[at + k];
      if (c == '\r' || c == '\n' || c == 'X') return false;
    }
    if (listing.compare(at + 59, 2, "\r\n") != 0) return false;
  }
  return true;
}

std::size_t count(const std::string& s, char c) {
  std::size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

[[noreturn]] void broken(const char* what, const fuzzing::RunEnded& end) {
  fprintf(stderr, "run broke its contract: %s (status %d, failure %d, file %d)\n", what,
          end.status, static_cast<int>(end.number), static_cast<int>(end.fileNumber));
  abort();
}

void removeWorkDir() {
  unlink((workDir + "/" + kScanName).c_str());
  unlink((workDir + "/scanlist.out").c_str());
  rmdir(workDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // startRun is not called: its process settings are the defaults here
  // already, and its interrupt handlers would displace the fuzzer's.
  console = new fuzzing::Console;
  setRunEndHook(fuzzing::onRunEnd);
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/scanlist-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  workDir = tmpl;
  startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startDir < 0) abort();
  atexit(removeWorkDir);
  const char* show = getenv("SCANLIST_FUZZ_SHOW");
  showRuns = show && *show == '1';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  bool former = data[0] & 1;
  std::size_t answerLength = data[1] | (data[2] << 8);
  data += 3;
  size -= 3;
  if (answerLength > size) answerLength = size;
  std::string_view answers(reinterpret_cast<const char*>(data), answerLength);
  const uint8_t* file = data + answerLength;
  std::size_t fileSize = size - answerLength;
  if (fileSize > kMaxFileSize || !nameStaysInWorkDir(answers)) return 0;
  if (chdir(workDir.c_str()) != 0) abort();

  writeWhole(kScanName, file, fileSize);
  const std::string formerListing(former ? kFormerSize : 0, 'X');
  if (former)
    writeWhole("scanlist.out", formerListing.data(), formerListing.size());
  else
    unlink("scanlist.out");

  int freeBefore = fuzzing::lowestFreeDescriptor();
  console->start(answers.data(), answers.size());
  fuzzing::RunEnded end;
  try {
    runScanlist();
  } catch (const fuzzing::RunEnded& e) {
    end = e;
  }

  if (fuzzing::lowestFreeDescriptor() != freeBefore) broken("a descriptor left open", end);

  std::string out = fuzzing::contents(console->out);
  std::string err = fuzzing::contents(console->err);
  if (showRuns)
    fprintf(stderr, "---- status %d, failure %d, file %d\n%s\n---- error stream\n%s", end.status,
            static_cast<int>(end.number), static_cast<int>(end.fileNumber), out.c_str(), err.c_str());
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
    broken("console output does not end with a line end", end);
  if (!fuzzing::lineFeedsAreCrLf(out) || !fuzzing::lineFeedsAreCrLf(err))
    broken("a line feed without its carriage return", end);

  if (end.failed) {
    if (!failureRow(end.number)) broken("a failure number outside the table", end);
    if (end.status != exitStatusOf(end.number)) broken("status does not fit the failure", end);
    // A message line that starts with a capital and names the file, then
    // the location line.
    std::string tag = "(file number " + std::to_string(static_cast<int>(end.fileNumber)) + ")";
    std::size_t firstEnd = err.find("\r\n");
    bool twoLines = count(err, '\n') == 2 && err.size() >= 2 &&
                    err.compare(err.size() - 2, 2, "\r\n") == 0;
    if (!twoLines || err[0] < 'A' || err[0] > 'Z' || firstEnd < tag.size() ||
        err.compare(firstEnd - tag.size(), tag.size(), tag) != 0 ||
        err.compare(firstEnd + 2, 10, "Location: ") != 0)
      broken("not a two-line failure report", end);
  } else if (end.status == 0) {
    if (!err.empty()) broken("a normal end wrote on the error stream", end);
    if (out.find("number of scans output on scanlist.out:") == std::string::npos)
      broken("a normal end without the summary", end);
  } else if (end.status == 8) {
    if (err != "*** end of file met in header\r\n" && err != "*** header nbytes wrong\r\n")
      broken("a stop without its message", end);
  } else {
    broken("an end status outside 0, 4, 8, 12, 16", end);
  }

  bool listingExists = false;
  std::string listing = readWhole("scanlist.out", listingExists);
  if (former && !listingExists) broken("the former listing is gone", end);
  if (listingExists && !(former && listing == formerListing) && !wholeListingLines(listing))
    broken("the listing holds more than whole lines of this run", end);
  if (fchdir(startDir) != 0) abort();
  return 0;
}
