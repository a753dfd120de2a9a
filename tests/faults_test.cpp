// Faults from outside the program, in whole runs: a scanner file that cannot
// be read, console streams that end or refuse writes, scanner files at the
// edge of what 32-bit positions reach, and scan ranges at the ends of the
// 32-bit integers.  Every run ends with its report and exit status, and the
// listing keeps exactly the lines written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "platform.h"
#include "recordings.h"

namespace {

// A scan block of 208 example records with a matching syncseq.
std::string block(int records = 208) {
  std::string s("\x80\x06", 2);
  for (int i = 0; i < records; ++i) s += kExampleRecord;
  return s;
}

std::string failureReport(const std::string& message, const char* location) {
  return message + "\r\nLocation: " + location + "\r\n";
}

// Writes `bytes` at `offset` of the file, which it creates.
void writeAt(const std::string& path, int64_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A sparse file of `size` bytes; false where the file system cannot hold one.
bool sparseFile(const std::string& path, int64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

}  // namespace

// The scanner file exists but cannot be opened or examined.  Root reads
// whatever the mode says, so these runs drop to user nobody.
TEST(Faults, ScanFileThatCannotBeRead) {
  struct Case {
    const char* name;
    std::string typedName;
    std::function<void(const std::string&)> setup;
    std::string err;
  } cases[] = {
      {"no read permission", "scan.bin",
       [](const std::string& d) {
         writeFile(d + "/scan.bin", noHeaderFile(1));
         chmod((d + "/scan.bin").c_str(), 0);
       },
       failureReport("Permission denied (system call open, errno 13) (file number 10)",
                     "openScanFile")},
      {"directory without search permission", "sub/scan.bin",
       [](const std::string& d) {
         mkdir((d + "/sub").c_str(), 0755);
         writeFile(d + "/sub/scan.bin", noHeaderFile(1));
         chmod((d + "/sub").c_str(), 0);
       },
       failureReport("Permission denied (system call stat, errno 13) (file number 10)",
                     "openScanFile")},
      {"symbolic link loop", "loop",
       [](const std::string& d) { symlink("loop", (d + "/loop").c_str()); },
       failureReport("Too many levels of symbolic links (system call stat, errno 40) (file number 10)",
                     "openScanFile")},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.unprivileged = true;
    job.input = c.typedName + "\n10 0 1 1 f f\n";
    job.setup = c.setup;
    RunResult r = runScanlist(job);
    if (r.status == 127) GTEST_SKIP() << "user nobody cannot run the built program here";
    EXPECT_EQ(visible(r.out), visible(dialogue(c.typedName) + "\r\n")) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, 12) << c.name;
    EXPECT_FALSE(r.listingExists) << c.name;
  }
}

// Standard input ends, or cannot be read, at each of the three reads.
TEST(Faults, StandardInputEndsOrFails) {
  const std::string prompt = "Please enter file name\r\n UNIT 10:";
  struct Case {
    const char* name;
    std::string input;
    bool closed;             // standard input closed
    const char* stdinPath;   // or read from this path
    std::string out;
    std::string err;
  } cases[] = {
      {"nothing typed", "", false, nullptr, "input: Riegl file\r\n",
       failureReport("End of file met while reading (file number 5)", "readWholeLine")},
      {"name without a line end", "scan.bin", false, nullptr, dialogue("scan.bin") + "\r\n",
       failureReport("End of file met while reading (file number 5)", "readFreeFormValues")},
      {"inside a value", "scan.bin\n10 0 1", false, nullptr, dialogue("scan.bin") + "\r\n",
       failureReport("End of file met while reading (file number 5)", "readFreeFormValues")},
      {"the five values the prompt names", "scan.bin\n10 0 1 1 t\n", false, nullptr,
       dialogue("scan.bin") + "\r\n",
       failureReport("End of file met while reading (file number 5)", "readFreeFormValues")},
      {"at the name prompt after a refused name", "\n10 0 1 1 t f\ndata/\n", false, nullptr,
       dialogue("") + prompt + prompt + "\r\n",
       failureReport("End of file met while reading (file number 5)", "readPromptLine")},
      {"closed", "", true, nullptr, "input: Riegl file\r\n",
       failureReport("Bad file descriptor (system call read, errno 9) (file number 5)",
                     "readWholeLine")},
      {"a directory", "", false, "/", "input: Riegl file\r\n",
       failureReport("Is a directory (system call read, errno 21) (file number 5)",
                     "readWholeLine")},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", noHeaderFile(1)}};
    job.input = c.input;
    job.closeStdin = c.closed;
    if (c.stdinPath) job.stdinPath = c.stdinPath;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(c.out)) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, 12) << c.name;
    EXPECT_FALSE(r.listingExists) << c.name;
  }
}

// Standard output refuses the first write, which redirected output makes
// when the program first waits for input: the system's refusal on the
// console output, before any file is opened.
TEST(Faults, StandardOutputRefusesWrites) {
  struct Case {
    const char* name;
    std::function<void(RunSpec&)> arrange;
    std::string err;
  } cases[] = {
      {"closed", [](RunSpec& s) { s.closeStdout = true; },
       "Bad file descriptor (system call write, errno 9) (file number 6)"},
      {"full device", [](RunSpec& s) { s.stdoutPath = "/dev/full"; },
       "No space left on device (system call write, errno 28) (file number 6)"},
      {"pipe without a reader", [](RunSpec& s) { s.stdoutReaderGone = true; },
       "Broken pipe (system call write, errno 32) (file number 6)"},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", noHeaderFile(1)}};
    job.input = "scan.bin\n10 0 1 1 t f\n";
    c.arrange(job);
    RunResult r = runScanlist(job);
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(visible(r.err), visible(failureReport(c.err, "writeConsoleLine"))) << c.name;
    EXPECT_EQ(r.status, 12) << c.name;
    EXPECT_FALSE(r.listingExists) << c.name;
  }
}

// A failure report that cannot be written changes neither the console nor
// the exit status.
TEST(Faults, ErrorStreamRefusesWrites) {
  RunSpec job;
  job.stderrPath = "/dev/full";
  job.input = "nofile.bin\n10 0 1 1 t f\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible(dialogue("nofile.bin") + "\r\n"));
  EXPECT_EQ(r.status, 8);
  EXPECT_FALSE(r.listingExists);
}

// The largest file 32-bit positions reach, read at its very end: its last
// whole block, then the end of the file inside a record of the next.
TEST(Faults, SparseFileJustUnder2GiB) {
  const int64_t size = (int64_t{1} << 31) - 1;
  // Block k starts at 48 + (k - 1) * 1666: block 1289005 is the last whole
  // one, and 1270 bytes of block 1289006 remain: 158 records and 4 bytes.
  const int64_t lastWhole = 48 + int64_t{1289004} * 1666;
  ASSERT_EQ(lastWhole, 2147480712);
  ASSERT_EQ(size - (lastWhole + 1666) + 1, 1270);
  bool sparse = true;
  RunSpec job;
  job.setup = [&](const std::string& d) {
    std::string path = d + "/big.bin";
    sparse = sparseFile(path, size);
    writeAt(path, 0, header(8, 208));
    writeAt(path, lastWhole - 1, block() + block(158) + kExampleRecord.substr(0, 4));
  };
  job.input = "big.bin\n10 0 1289005 2147483647 t t\n";
  RunResult r = runScanlist(job);
  if (!sparse) GTEST_SKIP() << "no sparse files here";

  // nsec starts at 1289005 / 40 = 32225.  The central point's scan number
  // has seven digits: its leading 1 is line control, a new page.
  EXPECT_EQ(visible(r.out),
            visible(dialogue("big.bin") + headerReport(8, 208, 1666) +
                    "\r\nfile start epoch: 10.00000" + kNotes +
                    "\r\n\f289005 105   80.000  -2   46.900 32225  0.50000 18.9515278"
                    "\r\n- end of file"
                    "\r\nlast epoch read:  18.95153"
                    "\r\nnumber of scans output on scanlist.out:      1\r\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.listing.size(), (208u + 158u) * 61);
  EXPECT_EQ(r.listing.substr(0, 61),
            "1289005   1   80.000  -2   46.900 32225  0.50000 18.9515278\r\n");
  EXPECT_EQ(r.listing.substr(r.listing.size() - 61),
            "1289006 158   80.000  -2   46.900 32225  0.50000 18.9515278\r\n");
}

TEST(Faults, FileOf2GiBIsRefusedAtOpen) {
  bool sparse = true;
  RunSpec job;
  job.setup = [&](const std::string& d) {
    sparse = sparseFile(d + "/big.bin", int64_t{1} << 31);
    writeAt(d + "/big.bin", 0, header(8, 208));
  };
  job.files = {{"scanlist.out", "former\r\n"}};
  job.input = "big.bin\n10 0 1 1 t t\n";
  RunResult r = runScanlist(job);
  if (!sparse) GTEST_SKIP() << "no sparse files here";
  EXPECT_EQ(visible(r.out), visible(dialogue("big.bin") + "\r\n"));
  EXPECT_EQ(visible(r.err),
            visible(failureReport("Value too large for defined data type (system call open, "
                                  "errno 75) (file number 10)",
                                  "openScanFile")));
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.listing, "former\r\n");
}

// A first block beyond position 2^31 - 1 is read there, not at a wrapped
// position: with 12-byte blocks, block 2^30 + 1 lies at 48 + 2^30 * 12,
// which is 48 again in 32-bit arithmetic, the first block of this file.
TEST(Faults, FirstBlockBeyondTheLastPosition) {
  std::string file = header(5, 2);
  for (int b = 0; b < 3; ++b) file += std::string("\x0a\x00", 2) + std::string(10, '\x01');
  RunSpec job;
  job.files = {{"scan.bin", file}};
  job.input = "scan.bin\n10 0 1073741825 1073741826 t t\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + headerReport(5, 2, 12) +
                                    "\r\nfile start epoch: 10.00000" + kNotes + "\r\n"));
  EXPECT_EQ(visible(r.err),
            visible(failureReport("Read past the end of the file at byte position 12884901936 "
                                  "(file number 10)",
                                  "readByte")));
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.listing, "");
}

// firstscan and lastscan at the ends of the 32-bit range: a range whose
// difference does not fit 32 bits still converts what it says, and a last
// scan below the first converts exactly the first.
TEST(Faults, ScanRangesAtTheIntegerLimits) {
  struct Case {
    const char* name;
    std::string firstAndLast;
    int firstBlock;   // the block converted
  } cases[] = {
      {"last below first by more than 2^31", "2 -2147483648", 2},
      {"last below first by 2^31", "1 -2147483648", 1},
      {"both the lowest integer: first raised to 1", "-2147483648 -2147483648", 1},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", noHeaderFile(3)}};
    job.input = "scan.bin\n10 0 " + c.firstAndLast + " t f\n";
    RunResult r = runScanlist(job);
    std::string echo = exampleLine(c.firstBlock, 105).substr(1);
    EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + "\r\nfile start epoch: 10.00000" +
                                      kNotes + "\r\n" + echo +
                                      "\r\nlast epoch read:  10.00014"
                                      "\r\nnumber of scans output on scanlist.out:      1\r\n"))
        << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.listing, exampleListing(c.firstBlock)) << c.name;
  }

  // The whole range from the lowest to the highest integer: every block of
  // the file, then the read of the first missing syncseq fails.
  RunSpec job;
  job.files = {{"scan.bin", noHeaderFile(3)}};
  job.input = "scan.bin\n10 0 -2147483648 2147483647 t f\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.err), visible(failureReport("Read past the end of the file at byte position "
                                                  "6673 (file number 10)",
                                                  "readByte")));
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.listing, exampleListing(1) + exampleListing(2) + exampleListing(3));
}

// The highest scan number, with blocks that take no bytes beyond their
// syncseq: the scan number after it is never formed by overflowing.
TEST(Faults, HighestScanNumber) {
  // nbytes 2 and nmeas -1: the skip to a block is 2 * -1 + 2 = 0 bytes, so
  // every block starts at byte 48; its expected syncseq is -2.
  RunSpec job;
  job.files = {{"scan.bin", header(2, -1) + std::string("\xfe\xff", 2)}};
  job.input = "scan.bin\n10 0 2147483647 -2147483648 t t\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible(dialogue("scan.bin") + headerReport(2, -1, 0) +
                                    "\r\nfile start epoch: 10.00000" + kNotes +
                                    "\r\nlast epoch read:   0.00000"
                                    "\r\nnumber of scans output on scanlist.out:      1\r\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.listing, "");
}

namespace {

bool isPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Blocks of two records whose syncseq is wrong: every block writes a
// warning line, so the console carries far more than a pipe holds.
std::string warningRecording(int count) { return header(8, 2) + blocks(count, 2, kExampleRecord, 7); }

RunSpec warningRun(int count) {
  RunSpec job;
  job.files = {{"scan.bin", warningRecording(count)}};
  job.input = "scan.bin\n10 0 1 " + std::to_string(count) + " t t\n";
  return job;
}

}  // namespace

// Under nohup, or from a launcher that ignores interrupts: an ignored
// signal stays ignored, and the run converts to the end.
TEST(Faults, SignalsIgnoredAtStartStayIgnored) {
  RunResult whole = runScanlist(warningRun(3000));
  ASSERT_EQ(whole.status, 0);
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    RunSpec job = warningRun(3000);
    job.ignoredSignals = {sig};
    job.signalOnListingChange = true;
    // Stopped while the signal is sent, so that it surely comes mid-run.
    job.action = [sig](int pid) {
      kill(pid, SIGSTOP);
      kill(pid, sig);
      kill(pid, SIGCONT);
    };
    RunResult r = runScanlist(job);
    EXPECT_EQ(r.status, 0) << "signal " << sig;
    EXPECT_TRUE(r.out == whole.out) << "signal " << sig;
    EXPECT_TRUE(r.listing == whole.listing) << "signal " << sig;
  }
}

// Standard output a pipe that nobody reads: the run waits on the full pipe,
// and a stop still ends it at once, with 128 + N, the console bytes it had
// sent (each once, in order) and a listing of whole lines.
TEST(Faults, StopWhileTheConsolePipeIsFull) {
  RunResult whole = runScanlist(warningRun(20000));
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.out.size(), 65536u);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    RunSpec job = warningRun(20000);
    job.unreadPipeBytes = 4096;
    job.signal = sig;
    job.signalAfterMs = 300;
    job.limitMs = 20000;
    RunResult r = runScanlist(job);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_GT(r.out.size(), 0u) << "signal " << sig;
    EXPECT_TRUE(isPrefix(r.out, whole.out)) << "signal " << sig << ":\n" << visible(r.out.substr(0, 2000));
    EXPECT_TRUE(wholeListingLines(r.listing)) << "signal " << sig;
    EXPECT_TRUE(isPrefix(r.listing, whole.listing)) << "signal " << sig;
  }
}

// Interrupted anywhere, on a terminal or redirected, the console shows a
// beginning of what the whole run shows: nothing repeated, no line end
// added, and the last line ended.
TEST(Faults, InterruptedConsoleIsABeginningOfTheWholeRun) {
  for (bool terminal : {false, true}) {
    RunSpec plain = warningRun(6000);
    plain.terminal = terminal;
    RunResult whole = runScanlist(plain);
    ASSERT_EQ(whole.status, 0);
    for (long long at : {1LL, 40000LL, 200000LL, 400000LL}) {
      RunSpec job = warningRun(6000);
      job.terminal = terminal;
      job.signal = SIGINT;
      job.signalAtListingBytes = at;
      RunResult r = runScanlist(job);
      EXPECT_EQ(r.status, 130);
      EXPECT_TRUE(isPrefix(r.out, whole.out))
          << (terminal ? "terminal" : "redirected") << " at " << at << ":\n"
          << visible(r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0));
      EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
      EXPECT_TRUE(wholeListingLines(r.listing));
    }
  }
}

// Answers of any length are read in bounded memory, and a report quotes
// only the beginning of a long value.
TEST(Faults, EndlessAnswersInBoundedMemory) {
  const long long kLong = 100000000;
  struct Case {
    const char* name;
    RunSpec::Long input;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"integer of 10^8 digits", {"scan.bin\n1", '0', kLong, " 0 1 1 f f\n"}, dialogue() + "\r\n",
       failureReport("Integer value out of range: 1" + std::string(39, '0') + "... (file number 5)",
                     "readFreeFormValues"),
       8},
      {"real of 10^8 digits", {"scan.bin\n10 1", '0', kLong, " 1 1 f f\n"}, dialogue() + "\r\n",
       failureReport("Real value out of range: 1" + std::string(39, '0') + "... (file number 5)",
                     "readFreeFormValues"),
       8},
      {"real of 10^8 zeros after the point", {"scan.bin\n10 0.", '0', kLong, "1 1 1 f f\n"},
       dialogue() + "\r\n",
       failureReport("Real value out of range: 0." + std::string(38, '0') + "... (file number 5)",
                     "readFreeFormValues"),
       8},
      {"a digit run that its exponent brings back", {"scan.bin\n10 1", '0', kLong, "e-99999999 1 1 f f\n"},
       dialogue() + "\r\nfile start epoch: 10.16667\r\n(note: thr approximate when skipping scans - "
                    "40 Hz assumed)\r\ncentral scan points every 2 min:\r\n\r\n     1 105   80.000  "
                    "-2   46.900     0  0.50000 10.1668056\r\nlast epoch read:  10.16681\r\nnumber of "
                    "scans output on scanlist.out:      1\r\n",
       "", 0},
      {"a line of blanks without end", {"scan.bin\n", ' ', kLong, ""}, dialogue() + "\r\n",
       failureReport("End of file met while reading (file number 5)", "readFreeFormValues"), 12},
      {"a name line of 10^8 characters", {"", 'a', kLong, "\n10 0 1 1 f f\n"},
       dialogue(std::string(72, 'a')) + "\r\n",
       failureReport("The file does not exist, but opening it requires an existing file (file number 10)",
                     "openScanFile"),
       8},
      {"an endless line at the name prompt", {"\n10 0 1 1 f f\n", 'b', kLong, ""},
       dialogue("") + "Please enter file name\r\n UNIT 10:\r\n",
       failureReport("The file does not exist, but opening it requires an existing file (file number 10)",
                     "openScanFile"),
       8},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.files = {{"scan.bin", noHeaderFile(1)}};
    job.longInput = c.input;
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out), visible(c.out)) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_LT(r.maxRssKb, 32 * 1024) << c.name;
  }
}

// A scanner file that is a pipe by the time it is opened: the open does not
// wait for a writer, and the descriptor itself shows what was opened.
TEST(Faults, PipeInPlaceOfTheScannerFile) {
  std::string dir = makeTempDir();
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    int fd = plat::openForReading(fifo.c_str());
    _exit(fd >= 0 && plat::examineOpen(fd).type == plat::PathType::Other ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "open waited or misread the kind";
  removeTree(dir);
}

// A recording that another program cuts short while the run reads it.
TEST(Faults, RecordingBecomesShorter) {
  std::string dir = makeTempDir();
  // A minute of recording: the run is still reading it when the test acts.
  writeFile(dir + "/scan.bin", generateRecording({"--seconds", "60", "--seed", "5"}));
  RunSpec job;
  job.workDir = dir;
  job.input = "scan.bin\n10 0 1 2400 t t\n";
  job.signalAtListingBytes = 1;
  job.action = [&](int pid) {
    stopAndWait(pid);
    truncate((dir + "/scan.bin").c_str(), 200000);
    kill(pid, SIGCONT);
  };
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.err),
            visible(failureReport("The file became shorter during the run (file number 10)", "readByte")));
  EXPECT_EQ(r.status, 12);
  EXPECT_TRUE(wholeListingLines(r.listing));
  removeTree(dir);
}
