// How a run starts and ends.  Every end goes through one end sequence: close
// the listing file (cutting it back to this run's lines), write the console's
// pending line end, flush, and end the process with the exit status.
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "console_internal.h"
#include "failure.h"
#include "files_internal.h"
#include "platform.h"
#include "run_end.h"
#include "test_hooks.h"

namespace {

// A stop message ends a run that converted nothing: scripts must be able to
// tell it from success, so it carries the error class.
constexpr int kStopStatus = static_cast<int>(FailureClass::Error);

RunEndHook endHook = nullptr;
ScanFile* openScan = nullptr;
ListingFile* openListing = nullptr;
bool ending = false;

std::string messageFor(const RunFailure& f) {
  const FailureRow* row = failureRow(f.number);
  std::string text = row ? row->text : "Run failure {}";
  std::string detail = f.detail;
  if (!row) detail = std::to_string(static_cast<int>(f.number));
  std::size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, detail);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  text += " (file number " + std::to_string(static_cast<int>(f.fileNumber)) + ")";
  return text;
}

void lineEndBeforeReport() {
  if (consoleIsTerminal() && errorIsTerminal()) writePendingLineEnd();
}

void reportFailure(const RunFailure& f) {
  std::string report = messageFor(f) + "\n";
  report += "Location: ";
  report += (f.where && *f.where) ? f.where : location::kRun;
  report += "\n";
  writeErrorText(report);
}

[[noreturn]] void endSequence(int status, const RunFailure* failure) {
  // An interrupt now would cut the closing of the listing short: it waits
  // until the listing is closed.  (A test build that catches the end keeps
  // its signals.)
  if (!endHook) plat::holdInterrupts();
  RunFailure closeFailure;
  int closeErr = 0;
  if (openListing) {
    ListingFile* f = openListing;
    openListing = nullptr;
    closeErr = closeListingFile(*f);
  }
  // From here an interrupt only ends the console output early; a console
  // that nobody reads cannot keep the process alive.
  if (!endHook) plat::releaseInterrupts();
  // A listing whose last lines could not be written is no success.
  if (closeErr != 0 && !failure) {
    closeFailure = systemFailure(FileNumber::Listing, listingRefusedCall(), closeErr,
                                 location::kCloseListingFile);
    lineEndBeforeReport();
    reportFailure(closeFailure);
    failure = &closeFailure;
    status = exitStatusOf(FailureNumber::SystemRefused);
  }
  if (openScan) {
    closeScanFile(*openScan);
    openScan = nullptr;
  }
  writePendingLineEnd();
  flushConsole();
  ending = false;
  if (endHook) endHook(status, failure);
  plat::exitProcess(status);
}

// Appends text or a number to a fixed buffer, without the library: the
// interrupt handler may use neither allocation nor formatted output.
struct SignalSafeText {
  char text[512];
  std::size_t length = 0;
  void add(const char* s) {
    while (*s && length < sizeof text) text[length++] = *s++;
  }
  void add(unsigned long v) {
    char digits[24];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (k > 0 && length < sizeof text) text[length++] = digits[--k];
  }
};

void onInterrupt(int signal) {
  int err = openListing ? listingOnInterrupt(*openListing) : 0;
  consoleOnInterrupt();
  if (err) {
    // The failure report of a refused write, as the run would give it.
    SignalSafeText report;
    report.add(plat::errorTextSignalSafe(err));
    report.add(" (system call ");
    report.add(listingRefusedCall());
    plat::ErrorNumber number = plat::errorNumber(err);
    report.add(", ");
    report.add(number.label);
    report.add(" ");
    report.add(number.number);
    report.add(") (file number ");
    report.add(static_cast<unsigned long>(FileNumber::Listing));
    report.add(")\r\nLocation: ");
    report.add(location::kOnInterrupt);
    report.add("\r\n");
    writeErrorOnInterrupt(report.text, report.length);
  }
  plat::exitFromSignal(128 + signal);
}

}  // namespace

std::string describeSystemError(const char* syscall, int err) {
  std::string text = plat::errorText(err);
  text += " (system call ";
  text += syscall;
  plat::ErrorNumber number = plat::errorNumber(err);
  text += ", ";
  text += number.label;
  text += " ";
  text += std::to_string(number.number);
  text += ")";
  return text;
}

int exitStatusOf(FailureNumber number) {
  const FailureRow* row = failureRow(number);
  return static_cast<int>(row ? row->cls : FailureClass::Fatal);
}

void setRunEndHook(RunEndHook hook) { endHook = hook; }

void registerScanFile(ScanFile* f) { openScan = f; }
void registerListingFile(ListingFile* f) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  openListing = f;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void startRun() {
  plat::setFloatingPoint();
  plat::keepAwake();
  plat::ignoreWriteSignals();
  consoleInit(0, 1, 2);
  plat::onInterrupt(onInterrupt);
}

void endRun() { endSequence(0, nullptr); }

void stopRun(std::string_view message) {
  if (ending) endSequence(kStopStatus, nullptr);
  ending = true;
  lineEndBeforeReport();
  std::string line(message);
  line += "\n";
  writeErrorText(line);
  endSequence(kStopStatus, nullptr);
}

void failRun(const RunFailure& failure) {
  if (ending) endSequence(exitStatusOf(failure.number), &failure);
  ending = true;
  lineEndBeforeReport();
  reportFailure(failure);
  endSequence(exitStatusOf(failure.number), &failure);
}

RunFailure runFailure(FailureNumber number, FileNumber fileNumber, const char* where,
                      std::string detail) {
  RunFailure f;
  f.number = number;
  f.fileNumber = fileNumber;
  f.where = where;
  f.detail = std::move(detail);
  return f;
}

RunFailure systemFailure(FileNumber fileNumber, const char* syscall, int err, const char* where) {
  RunFailure f =
      runFailure(FailureNumber::SystemRefused, fileNumber, where, describeSystemError(syscall, err));
  f.syscall = syscall;
  f.err = err;
  return f;
}

void failSystem(FileNumber fileNumber, const char* syscall, int err, const char* where) {
  failRun(systemFailure(fileNumber, syscall, err, where));
}
