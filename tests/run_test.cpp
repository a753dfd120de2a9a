// Whole runs of the program compared byte for byte: the dialogue, the report,
// the failure reports, the exit status and the listing file, with the console
// redirected and on a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "recordings.h"

TEST(Run, ConvertsOneBlockWithoutHeader) {
  // On a terminal only the first line starts with a carriage return: every
  // later one follows a pending line end.
  for (bool terminal : {false, true}) {
    RunSpec job;
    job.terminal = terminal;
    job.files = {{"scan.bin", noHeaderFile(1, kExampleRecord)}};
    job.input = "scan.bin\n10 0 1 1 t f\n";
    RunResult r = runScanlist(job);
    EXPECT_EQ(visible(r.out),
              visible((terminal ? "\r" : "") + dialogue("scan.bin") +
                      "\r\nfile start epoch: 10.00000" +
                      kNotes + "\r\n" + exampleLine(1, 105).substr(1) +
                      "\r\nlast epoch read:  10.00014"
                      "\r\nnumber of scans output on scanlist.out:      1\r\n"))
        << (terminal ? "terminal" : "redirected");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.listing, exampleListing(1));
  }
}

struct FailureCase {
  const char* name;
  std::string input;
  std::string stdoutAfterDialogue;  // what follows the dialogue on stdout
  std::string err;
  int status;
};

TEST(Run, DialogueFailuresRedirected) {
  const FailureCase cases[] = {
      {"missing file", "nofile.bin\n17 30.5 1 100 t t\n", "\r\n",
       "The file does not exist, but opening it requires an existing file (file number 10)\r\n"
       "Location: openScanFile\r\n",
       8},
      {"letters for the hour", "x.bin\nabc 30.5 1 100 t t\n", "\r\n",
       "Character 'a' does not belong in a number (file number 5)\r\n"
       "Location: readFreeFormValues\r\n",
       4},
      {"input ends early", "x.bin\n17 30.5 1\n", "\r\n",
       "End of file met while reading (file number 5)\r\nLocation: readFreeFormValues\r\n", 12},
  };
  for (const auto& c : cases) {
    RunSpec job;
    job.input = c.input;
    RunResult r = runScanlist(job);
    std::string name = c.input.substr(0, c.input.find('\n'));
    EXPECT_EQ(visible(r.out), visible(dialogue(name) + c.stdoutAfterDialogue)) << c.name;
    EXPECT_EQ(visible(r.err), visible(c.err)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.listingExists) << c.name;
  }
}

TEST(Run, FailureOnATerminalStartsOnItsOwnLine) {
  RunSpec job;
  job.terminal = true;
  job.input = "nofile.bin\n17 30.5 1 100 t t\n";
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out),
            visible("\r" + dialogue("nofile.bin") +
                    "\r\nThe file does not exist, but opening it requires an existing file (file number 10)\r\n"
                    "Location: openScanFile\r\n"));
  EXPECT_EQ(r.status, 8);
}

TEST(Run, EmptyInputEndsAtTheNamePrompt) {
  RunSpec job;
  RunResult r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible("input: Riegl file\r\n"));
  EXPECT_EQ(r.status, 12);
}

TEST(Run, HeaderReportAndStopMessageOnATerminal) {
  const std::string h = header(5, 12);
  const std::string block = blocks(1, 12, kExampleRecord.substr(0, 5), 60);

  RunSpec job;
  job.terminal = true;
  job.files = {{"scan.bin", h + block}};
  job.input = "scan.bin\n10 0 1 1 f t\n";
  RunResult r = runScanlist(job);
  // Lines that a `/` ended leave no line end pending: the next one starts
  // with a carriage return, as the first line of the run does.
  EXPECT_EQ(visible(r.out),
            visible("\r" + dialogue("scan.bin") +
                    "\r\n\r\n"
                    "\rRIEGL HEADER bytes:  47, bytes pr scan:   62 bytes pr meas:    5\r\n"
                    "\rmeasurements per scan:   12\r\n"
                    "\rrange,angle and timer units:    0.008000    0.010000    0.000010"
                    "\r\n"
                    "\r\nfile start epoch: 10.00000"
                    "\r\n(note: thr approximate when skipping scans - 40 Hz assumed)"
                    "\r\ncentral scan points every 2 min:"
                    "\r\n"
                    "\r\nlast epoch read:  10.00000"
                    "\r\nnumber of scans output on scanlist.out:      1\r\n"));
  EXPECT_EQ(r.status, 0);

  // A stop message starts on a line of its own.
  job.files = {{"scan.bin", h.substr(0, 46)}};
  r = runScanlist(job);
  EXPECT_EQ(visible(r.out), visible("\r" + dialogue("scan.bin") + "\r\n*** end of file met in header\r\n"));
  EXPECT_EQ(r.status, 8);
}
