// The console line reader: whole lines, prompt lines and free-form values
// read from the console, and the ends of a run on its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "console_internal.h"
#include "freeform_input.h"
#include "platform.h"
#include "test_hooks.h"

// Failure and file numbers by name, shown as numbers when a check fails.
void PrintTo(FailureNumber n, std::ostream* os) { *os << static_cast<int>(n); }
void PrintTo(FileNumber n, std::ostream* os) { *os << static_cast<int>(n); }

namespace {

using F = FailureNumber;

struct RunEnded {
  int status;
  RunFailure failure;
};

// Console input from a file with the given bytes; ends of the run are caught.
class ConsoleInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setRunEndHook([](int status, const RunFailure* f) {
      throw RunEnded{status, f ? *f : RunFailure{}};
    });
  }
  void TearDown() override {
    consoleInputInit(0);
    plat::closeFile(fd_);
    setRunEndHook(nullptr);
  }

  std::string path() const {
    return ::testing::TempDir() + "console_input_test_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void feed(std::string_view bytes) {
    std::string p = path();
    int w = plat::openForWriting(p.c_str(), true, true);
    ASSERT_GE(w, 0);
    ASSERT_EQ(plat::truncateTo(w, 0), 0);
    ASSERT_EQ(plat::writeAt(w, bytes.data(), bytes.size(), 0),
              static_cast<int64_t>(bytes.size()));
    plat::closeFile(w);
    fd_ = plat::openForReading(p.c_str());
    ASSERT_GE(fd_, 0);
    consoleInputInit(fd_);
  }

  static std::string wholeLine(std::size_t n = 72) {
    std::string text(n, '#');
    readWholeLine(text.data(), n);
    return text;
  }

  static std::string promptLine(std::size_t max) {
    std::string buf(max, '#');
    std::size_t k = readPromptLine(buf.data(), max);
    EXPECT_LE(k, max);
    return buf.substr(0, k);
  }

  template <class F>
  static RunEnded expectEnd(F f) {
    try {
      f();
    } catch (const RunEnded& e) {
      return e;
    }
    ADD_FAILURE() << "the run did not end";
    return {};
  }

  int fd_ = -1;
};

std::string padded(std::string s, std::size_t n = 72) {
  s.resize(n, ' ');
  return s;
}

TEST_F(ConsoleInputTest, WholeLines) {
  std::string eighty(80, 'n');
  for (int k = 0; k < 80; ++k) eighty[k] = static_cast<char>('a' + k % 26);
  feed("scan.dat\r\n\n" + eighty + "\n \tq'a,b/ \na\rb\r\r\n\rx\nlast");
  EXPECT_EQ(wholeLine(), padded("scan.dat"));
  EXPECT_EQ(wholeLine(), padded(""));
  EXPECT_EQ(wholeLine(), eighty.substr(0, 72));  // the other 8 are gone
  EXPECT_EQ(wholeLine(), padded(" \tq'a,b/ "));
  EXPECT_EQ(wholeLine(), padded("a\rb\r"));      // only the CR before LF goes
  EXPECT_EQ(wholeLine(), padded("\rx"));
  EXPECT_EQ(wholeLine(), padded("last"));        // ended by the input
  RunEnded e = expectEnd([] { wholeLine(); });
  EXPECT_EQ(e.failure.number, F::EndOfInput);
  EXPECT_EQ(e.failure.fileNumber, FileNumber::ConsoleIn);
  EXPECT_EQ(e.failure.detail, "");
  EXPECT_STREQ(e.failure.where, "readWholeLine");
  EXPECT_EQ(e.status, exitStatusOf(F::EndOfInput));
  // The end of input stays the end of input.
  EXPECT_EQ(expectEnd([] { wholeLine(); }).failure.number, F::EndOfInput);
}

TEST_F(ConsoleInputTest, LineEndAcrossReadBoundary) {
  // The CR falls on the last byte of the first read, its LF in the next.
  std::string first(4095, 'x');
  std::string second(5000, 'y');
  feed(first + "\r\n" + second + "\r\nz\r");
  EXPECT_EQ(wholeLine(4095), first);
  EXPECT_EQ(wholeLine(6000), padded(second, 6000));
  EXPECT_EQ(wholeLine(3), "z\r ");  // a CR before the end of input stays
}

TEST_F(ConsoleInputTest, PromptLinesLeaveTheRestForTheNextRead) {
  feed("abcdefgh\nabcde\nvwxyz\r\nxy\r\n\nlong line\r");
  EXPECT_EQ(promptLine(5), "abcde");
  EXPECT_EQ(promptLine(5), "fgh");
  EXPECT_EQ(promptLine(5), "abcde");  // exactly full: its line end goes too
  EXPECT_EQ(promptLine(5), "vwxyz");
  EXPECT_EQ(promptLine(5), "xy");
  EXPECT_EQ(promptLine(5), "");
  EXPECT_EQ(promptLine(4), "long");
  EXPECT_EQ(promptLine(255), " line\r");
  EXPECT_EQ(expectEnd([] { promptLine(5); }).failure.number, F::EndOfInput);
}

TEST_F(ConsoleInputTest, FreeFormValuesTakeWholeLines) {
  feed("17 30.5\n\n1 100 t t and more\nnext line\n");
  int32_t a = 0, b = 0, c = 0, l1 = 0, l2 = 0;
  double x = 0;
  readFreeFormValues({{ValueKind::Integer, &a},
                      {ValueKind::Real, &x},
                      {ValueKind::Integer, &b},
                      {ValueKind::Integer, &c},
                      {ValueKind::Logical, &l1},
                      {ValueKind::Logical, &l2}});
  EXPECT_EQ(a, 17);
  EXPECT_EQ(x, 30.5);
  EXPECT_EQ(c, 100);
  EXPECT_EQ(l2, 1);
  EXPECT_EQ(wholeLine(), padded("next line"));
}

TEST_F(ConsoleInputTest, FreeFormFailuresEndTheRun) {
  struct Row {
    std::string input;
    FailureNumber number;
    std::string detail;
  };
  const Row rows[] = {
      {"17.5 30\n", F::NotInNumber, "."},
      {"99999999999\n", F::IntegerOutOfRange, "99999999999"},
      {"1 1e400\n", F::RealOutOfRange, "1e400"},
      {"1\n2\n", F::EndOfInput, ""},
      {"", F::EndOfInput, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    feed(row.input);
    int32_t a = 0, b = 0;
    double x = 0;
    RunEnded e = expectEnd([&] {
      readFreeFormValues({{ValueKind::Integer, &a},
                          {ValueKind::Real, &x},
                          {ValueKind::Integer, &b}});
    });
    EXPECT_EQ(e.failure.number, row.number);
    EXPECT_EQ(e.failure.fileNumber, FileNumber::ConsoleIn);
    EXPECT_EQ(e.failure.detail, row.detail);
    EXPECT_STREQ(e.failure.where, "readFreeFormValues");
    plat::closeFile(fd_);
    fd_ = -1;
  }
}

TEST_F(ConsoleInputTest, RefusedReadIsASystemFailure) {
  std::string p = path();
  fd_ = plat::openForWriting(p.c_str(), false, true);  // not readable
  ASSERT_GE(fd_, 0);
  consoleInputInit(fd_);
  RunEnded e = expectEnd([] { wholeLine(); });
  EXPECT_EQ(e.failure.number, F::SystemRefused);
  EXPECT_EQ(e.failure.fileNumber, FileNumber::ConsoleIn);
  EXPECT_STREQ(e.failure.syscall, "read");
  EXPECT_EQ(e.failure.err, EBADF);
}

// The prompt reaches a redirected console before the read waits, and its
// line end stays pending across the read.
TEST_F(ConsoleInputTest, PromptIsOutBeforeTheRead) {
  feed("scan.dat\n");
  std::string outPath = path() + ".out";
  int out = plat::openForWriting(outPath.c_str(), true, true);
  ASSERT_GE(out, 0);
  ASSERT_EQ(plat::truncateTo(out, 0), 0);
  consoleInit(fd_, out, 2);
  writeFreeFormLine({"input: Riegl file"});
  EXPECT_EQ(wholeLine(), padded("scan.dat"));
  char shown[64] = {};
  int64_t n = plat::readAt(out, shown, sizeof shown, 0);
  EXPECT_EQ(std::string(shown, n > 0 ? static_cast<std::size_t>(n) : 0), "input: Riegl file");
  consoleInit(0, 1, 2);
  plat::closeFile(out);
}

}  // namespace
