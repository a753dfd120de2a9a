// The scanner file and the listing file in whole runs: open failures, the
// name prompt, reads past the end, and a listing that always holds exactly
// the complete lines of this run.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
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

  // Interrupted after the listing is open, before its first line: blocks of
  // no records, each with a syncseq warning, fill a console pipe that nobody
  // reads, and the signal finds the run waiting there.
  RunSpec stalled;
  stalled.files = {{"scan.bin", header(8, 0) + blocks(5000, 0, "", 1)}, {"scanlist.out", former}};
  stalled.input = "scan.bin\n10 0 1 5000 t t\n";
  stalled.unreadPipeBytes = 4096;
  stalled.signal = SIGINT;
  stalled.signalAfterMs = 300;
  stalled.limitMs = 20000;
  r = runScanlist(stalled);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.listing, former);
}

TEST(ListingFile, RefusedListings) {
  // Twelve blocks fill the listing's buffer during the run; one block
  // reaches the file only when it is closed.
  const std::string summary =
      "\r\nlast epoch read:  10.00014\r\nnumber of scans output on scanlist.out:      1";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setup;
    int blocks;
    std::string err;
    std::string outTail;
    int status;
  } cases[] = {
      {"directory", [](const std::string& d) { mkdir((d + "/scanlist.out").c_str(), 0755); }, 12,
       "Input and output cannot be done on a directory (file number 20)\r\nLocation: openListingFile\r\n", "\r\n",
       8},
      {"read-only, even for root",
       [](const std::string& d) {
         close(creat((d + "/scanlist.out").c_str(), 0644));
         chmod((d + "/scanlist.out").c_str(), 0444);
       },
       12, "Permission denied (system call open, errno 13) (file number 20)\r\nLocation: writeLine\r\n",
       std::string("\r\nfile start epoch: 10.00000"
                   "\r\n(note: thr approximate when skipping scans - 40 Hz assumed)"
                   "\r\ncentral scan points every 2 min:\r\n\r\n"),
       12},
      {"fifo without a reader", [](const std::string& d) { mkfifo((d + "/scanlist.out").c_str(), 0644); }, 12,
       "No such device or address (system call open, errno 6) (file number 20)\r\nLocation: openListingFile\r\n",
       "\r\n", 12},
      {"full disk while writing lines",
       [](const std::string& d) { symlink("/dev/full", (d + "/scanlist.out").c_str()); }, 12,
       "No space left on device (system call write, errno 28) (file number 20)\r\nLocation: writeLine\r\n",
       std::string(kAfterDialogue) + "\r\n", 12},
      {"full disk at the end", [](const std::string& d) { symlink("/dev/full", (d + "/scanlist.out").c_str()); },
       1, "No space left on device (system call write, errno 28) (file number 20)\r\nLocation: closeListingFile\r\n",
       std::string(kAfterDialogue) + summary + "\r\n", 12},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", noHeaderFile(c.blocks)}};
    job.input = "scan.bin\n10 0 1 " + std::to_string(c.blocks) + " t f\n";
    job.setup = c.setup;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + c.outTail)) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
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

namespace {

// A recording of 2400 scan blocks and the listing a run over all of them
// writes (30 MB), made once for the tests below.  Long enough that a run
// is still writing when a test acts on it after its first lines: the
// program writes such a listing in tens of milliseconds.
struct Converted {
  std::string recording;
  std::string listing;
};
constexpr const char* kWholeRun = "scan.bin\n10 0 1 2400 t t\n";

const Converted& aMinute() {
  static const Converted c = [] {
    Converted made;
    made.recording = generateRecording({"--seconds", "60", "--seed", "5"});
    RunSpec job;
    job.files = {{"scan.bin", made.recording}};
    job.input = kWholeRun;
    made.listing = runScanlist(job).listing;
    return made;
  }();
  return c;
}

bool isPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Fills the file system that holds `path` to the last byte.
void fillUp(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::string chunk(4096, 'F');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fd, "F", 1) > 0) {
  }
  close(fd);
}

}  // namespace

// A listing on a file system that fills up, over a former listing: the run
// ends on the refused write, or is interrupted after the file system filled
// (stopped meanwhile, so that the signal surely finds it full), or meets the
// process's file size limit.  Each way the file holds whole lines of this run
// only, never bytes it did not write.
TEST(ListingFile, FullFileSystem) {
  const Converted& full = aMinute();
  std::string outside = makeTempDir();
  writeFile(outside + "/rec.bin", full.recording);
  const std::string former(256 << 10, 'X');
  // The interrupted run has room for its whole listing until the test
  // fills the file system, so it cannot meet the full disk by itself first.
  struct Case {
    const char* name;
    bool interrupt;
    const char* size;
    rlim_t fileLimit;  // RLIM_INFINITY: none
    int status;
    const char* err;
  } cases[] = {
      {"refused write", false, "size=2m", RLIM_INFINITY, 12,
       "No space left on device (system call write, errno 28) (file number 20)\r\n"
       "Location: writeLine\r\n"},
      {"interrupt when full", true, "size=40m", RLIM_INFINITY, 130,
       "No space left on device (system call write, errno 28) (file number 20)\r\n"
       "Location: onInterrupt\r\n"},
      {"file size limit", false, "size=40m", 2 << 20, 12,
       "File too large (system call write, errno 27) (file number 20)\r\n"
       "Location: writeLine\r\n"},
  };
  for (const auto& c : cases) {
    RunResult r;
    bool ran = runWithOwnMounts(
        [&] {
          std::string dir = makeTempDir();
          RunResult failed;
          if (mount("tmpfs", dir.c_str(), "tmpfs", 0, c.size) != 0) return failed;
          RunSpec job;
          job.workDir = dir;
          job.files = {{"scanlist.out", former}};
          job.input = outside + "/rec.bin\n10 0 1 2400 t t\n";
          // The console goes elsewhere: only the listing meets the full disk.
          writeFile(outside + "/out", "");
          writeFile(outside + "/err", "");
          job.stdoutPath = outside + "/out";
          job.stderrPath = outside + "/err";
          if (c.interrupt) {
            job.signalAtListingBytes = 512 << 10;
            job.action = [&](int pid) {
              stopAndWait(pid);
              fillUp(dir + "/filler");
              kill(pid, SIGINT);
              kill(pid, SIGCONT);
            };
          }
          struct rlimit limit = {c.fileLimit, c.fileLimit};
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return failed;
          RunResult run = runScanlist(job);
          run.err = readFile(outside + "/err");
          umount2(dir.c_str(), MNT_DETACH);
          removeTree(dir);
          return run;
        },
        r);
    if (!ran) {
      removeTree(outside);
      GTEST_SKIP() << "no mount namespace of our own here (needs root): full disk not tried";
    }
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_GT(r.listing.size(), 0u) << c.name;
    EXPECT_TRUE(wholeListingLines(r.listing)) << c.name;
    EXPECT_TRUE(isPrefix(r.listing, full.listing)) << c.name;
    // An interrupt that found every line already written has nothing to report.
    if (!(c.interrupt && r.err.empty())) {
      EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    }
  }
  removeTree(outside);
}

// A second run in the same directory while the first one writes: it ends
// before it writes anything, and the first run's listing is its own.
TEST(ListingFile, SecondRunFindsTheListingInUse) {
  const Converted& full = aMinute();
  const std::string inUse =
      "The listing scanlist.out is in use by another run (file number 20)\r\n"
      "Location: openListingFile\r\n";
  std::string dir = makeTempDir();
  writeFile(dir + "/scan.bin", full.recording);
  RunSpec first;
  first.workDir = dir;
  first.input = kWholeRun;
  first.signalAtListingBytes = 1;  // the first buffer is out: the lock is held
  RunResult second;
  std::string before, after;
  first.action = [&](int pid) {
    stopAndWait(pid);
    before = readFile(dir + "/scanlist.out");
    RunSpec job;
    job.workDir = dir;
    job.input = "scan.bin\n11 0 1 2 t t\n";
    second = runScanlist(job);
    after = readFile(dir + "/scanlist.out");
    kill(pid, SIGCONT);
  };
  RunResult r = runScanlist(first);
  EXPECT_EQ(second.status, 12);
  EXPECT_EQ(visible(second.out), visible(dialogue("scan.bin") + "\r\n"));
  EXPECT_EQ(visible(second.err), visible(inUse));
  EXPECT_FALSE(before.empty());
  EXPECT_TRUE(before == after) << "the second run changed the listing";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.listing == full.listing) << "listing of " << r.listing.size() << " bytes";
  removeTree(dir);

  // Started together: whichever opens the listing first converts, the
  // other one ends at once, and the listing is the converting run's alone.
  const std::string hour11 = [&] {
    RunSpec job;
    job.files = {{"scan.bin", full.recording}};
    job.input = "scan.bin\n11 0 1 2400 t t\n";
    return runScanlist(job).listing;
  }();
  for (int round = 0; round < 3; ++round) {
    std::string shared = makeTempDir();
    writeFile(shared + "/scan.bin", full.recording);
    writeFile(shared + "/scanlist.out", "former\r\n");
    RunSpec a;
    a.workDir = shared;
    a.input = kWholeRun;
    RunResult b;
    a.action = [&](int) {
      RunSpec job;
      job.workDir = shared;
      job.input = "scan.bin\n11 0 1 2400 t t\n";
      b = runScanlist(job);
    };
    RunResult ra = runScanlist(a);
    for (const RunResult* x : {&ra, &b}) {
      EXPECT_TRUE(x->status == 0 || x->status == 12) << "status " << x->status;
      if (x->status == 12) {
        EXPECT_EQ(visible(x->err), visible(inUse));
      }
    }
    ASSERT_TRUE(ra.status == 0 || b.status == 0);
    if (ra.status != 0)
      EXPECT_TRUE(ra.listing == hour11);
    else if (b.status != 0)
      EXPECT_TRUE(ra.listing == full.listing);
    else
      EXPECT_TRUE(ra.listing == full.listing || ra.listing == hour11);
    removeTree(shared);
  }
}

// A run killed outright leaves a prefix of its own listing, never followed
// by what was in the file before.
TEST(ListingFile, KilledRunLeavesNoFormerTail) {
  const Converted& full = aMinute();
  std::string formerLine(59, 'X');
  std::string former;
  while (former.size() < full.listing.size() + (1 << 20)) former += formerLine + "\r\n";
  // At the first change of the file, and once it holds a megabyte again.
  for (long long atBytes : {0LL, 1LL << 20}) {
    RunSpec job;
    job.files = {{"scan.bin", full.recording}, {"scanlist.out", former}};
    job.input = kWholeRun;
    job.signal = SIGKILL;
    job.signalOnListingChange = true;
    job.signalAtListingBytes = atBytes;
    RunResult r = runScanlist(job);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.listing.find('X'), std::string::npos) << "former content, kill at " << atBytes;
    EXPECT_TRUE(isPrefix(r.listing, full.listing)) << "kill at " << atBytes;
  }
}

// A listing that exists on a file system mounted read-only: the report
// gives the system's own reason.
TEST(ListingFile, ReadOnlyFileSystem) {
  RunResult r;
  bool ran = runWithOwnMounts(
      [] {
        std::string dir = makeTempDir();
        std::string listing = dir + "/scanlist.out";
        writeFile(listing, "former\r\n");
        RunResult failed;
        if (mount(listing.c_str(), listing.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, listing.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          return failed;
        RunSpec job;
        job.workDir = dir;
        job.files = {{"scan.bin", noHeaderFile(1)}};
        job.input = "scan.bin\n10 0 1 1 t f\n";
        RunResult run = runScanlist(job);
        umount2(listing.c_str(), MNT_DETACH);
        removeTree(dir);
        return run;
      },
      r);
  if (!ran) GTEST_SKIP() << "no mount namespace of our own here (needs root)";
  EXPECT_EQ(visible(r.err),
            visible("Read-only file system (system call open, errno 30) (file number 20)\r\n"
                    "Location: writeLine\r\n"));
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.listing, "former\r\n");
}
