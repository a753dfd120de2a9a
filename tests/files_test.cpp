// The scanner file and the listing file in whole runs: open failures, the
// name prompt, reads past the end, and a listing that always holds exactly
// the complete lines of this run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "recordings.h"

namespace {

const char* kAfterDialogue =
    "\r\nfile start epoch: 10.00000"
    "\r\n(note: thr approximate when skipping scans - 40 Hz assumed)"
    "\r\ncentral scan points every 2 min:"
    "\r\n"
    "\r\n     1 105   80.000  -2   46.900     0  0.50000 10.0001389";

}  // namespace

struct OpenCase {
  const char* name;
  std::string typedName;
  std::function<void(const std::string&)> setup;
  std::string err;
  int status;
};

TEST(ScanFile, OpenFailures) {
  const OpenCase cases[] = {
      {"directory", "adir", [](const std::string& d) { mkdir((d + "/adir").c_str(), 0755); },
       "Input and output cannot be done on a directory (file number 10)\r\nLocation: openScanFile\r\n", 8},
      {"fifo", "pipe", [](const std::string& d) { mkfifo((d + "/pipe").c_str(), 0644); },
       "Input and output cannot be done on a device, pipe or other non-regular file (file number 10)\r\n"
       "Location: openScanFile\r\n", 8},
      {"trailing separator", "data/", nullptr,
       "The file name is invalid (file number 10)\r\nLocation: openScanFile\r\n", 8},
      {"blank before separator", "a /b", nullptr,
       "The file name is invalid (file number 10)\r\nLocation: openScanFile\r\n", 8},
      {"double separator", "a//b", nullptr,
       "The file name is invalid (file number 10)\r\nLocation: openScanFile\r\n", 8},
      {"leading blank kept", " x.bin", [](const std::string& d) { close(creat((d + "/x.bin").c_str(), 0644)); },
       "The file does not exist, but opening it requires an existing file (file number 10)\r\n"
       "Location: openScanFile\r\n", 8},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.input = c.typedName + "\n10 0 1 1 t f\n";
    job.setup = c.setup;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(dialogue(c.typedName) + "\r\n")) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.listingExists) << c.name;
  }
}

TEST(ScanFile, BlankNameIsAskedForAgain) {
  RunSpec job;
  job.files = {{"scan.bin", noHeaderFile(1)}};
  // Empty, all blank and rejected answers are asked again.
  job.input = "\n10 0 1 1 t f\n\n   \ndata/\nscan.bin\n";
  RunResult r = runScanlist(job);
  const std::string prompt = "Please enter file name\r\n UNIT 10:";
  EXPECT_EQ(visible(r.out.substr(0, r.out.find("\r\nfile start"))),
            visible(dialogue("") + prompt + prompt + prompt + prompt));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.listing.size(), 208u * 61);
}

TEST(ScanFile, EndOfInputAtTheNamePrompt) {
  RunSpec job;
  job.input = "\n10 0 1 1 t f\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible(dialogue("") + "Please enter file name\r\n UNIT 10:\r\n"));
  EXPECT_EQ(r.status, 12);
}

TEST(ScanFile, ReadPastTheEndKeepsTheLinesWritten) {
  RunSpec job;
  job.files = {{"scan.bin", noHeaderFile(2)}};
  job.input = "scan.bin\n10 0 1 3 t f\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + kAfterDialogue + "\r\n"));
  EXPECT_EQ(visible(r.err), visible("Read past the end of the file at byte position 5007 (file number 10)\r\n"
                                    "Location: readByte\r\n"));
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.listing.size(), 2u * 208 * 61);
}

TEST(ListingFile, CutBackToTheLinesOfThisRun) {
  RunSpec job;
  job.files = {{"scan.bin", noHeaderFile(1)}, {"scanlist.out", std::string(1 << 20, 'X')}};
  job.input = "scan.bin\n10 0 1 1 t f\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.listing.size(), 208u * 61);
  EXPECT_TRUE(wholeListingLines(r.listing));
}

TEST(ListingFile, UntouchedWhenNoLineWasWritten) {
  const std::string former = "former content\r\n";
  // A header cut short ends the run before any line.
  RunSpec job;
  job.files = {{"scan.bin", std::string(46, '\0')}, {"scanlist.out", former}};
  job.input = "scan.bin\n10 0 1 1 t t\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + "\r\n"));
  EXPECT_EQ(r.err, "*** end of file met in header\r\n");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.listing, former);

  // Without the listing asked for, an existing file is not touched either.
  job.files = {{"scan.bin", noHeaderFile(1)}, {"scanlist.out", former}};
  job.input = "scan.bin\n10 0 1 1 f f\n";
  r = runScanlist(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.listing, former);

  job.files = {{"scan.bin", noHeaderFile(1)}};
  r = runScanlist(job);
  EXPECT_FALSE(r.listingExists);
}

TEST(ListingFile, RefusedListings) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setup;
    std::string err;
    std::string outTail;
  } cases[] = {
      {"directory", [](const std::string& d) { mkdir((d + "/scanlist.out").c_str(), 0755); },
       "Input and output cannot be done on a directory (file number 20)\r\nLocation: openListingFile\r\n", "\r\n"},
      {"read-only, even for root",
       [](const std::string& d) {
         close(creat((d + "/scanlist.out").c_str(), 0644));
         chmod((d + "/scanlist.out").c_str(), 0444);
       },
       "Permission denied (system call open, errno 13) (file number 20)\r\nLocation: writeLine\r\n",
       std::string("\r\nfile start epoch: 10.00000"
                   "\r\n(note: thr approximate when skipping scans - 40 Hz assumed)"
                   "\r\ncentral scan points every 2 min:\r\n\r\n")},
      {"fifo without a reader", [](const std::string& d) { mkfifo((d + "/scanlist.out").c_str(), 0644); },
       "No such device or address (system call open, errno 6) (file number 20)\r\nLocation: openListingFile\r\n",
       "\r\n"},
      {"full disk", [](const std::string& d) { symlink("/dev/full", (d + "/scanlist.out").c_str()); },
       "No space left on device (system call write, errno 28) (file number 20)\r\nLocation: writeLine\r\n",
       std::string(kAfterDialogue) + "\r\n"},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", noHeaderFile(1)}};
    job.input = "scan.bin\n10 0 1 1 t f\n";
    job.setup = c.setup;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + c.outTail)) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, c.name[0] == 'd' ? 8 : 12) << c.name;
  }
}

TEST(ListingFile, InterruptLeavesOnlyWholeLinesOfThisRun) {
  std::string recording = generateRecording({"--seconds", "300", "--seed", "3"});
  // A former listing far longer than what the run writes before the signal,
  // which is sent as soon as the first buffer reaches the file.
  const std::string former(64 << 20, 'X');
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    RunSpec job;
    job.files = {{"scan.bin", recording}, {"scanlist.out", former}};
    job.input = "scan.bin\n10 0 1 99999 t t\n";
    job.signal = sig;
    job.signalOnListingChange = true;
    RunResult r = runScanlist(job);
    ASSERT_EQ(r.status, 128 + sig);
    EXPECT_GT(r.listing.size(), 0u);
    EXPECT_LT(r.listing.size(), former.size());
    EXPECT_TRUE(wholeListingLines(r.listing)) << "signal " << sig;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
  }
}
