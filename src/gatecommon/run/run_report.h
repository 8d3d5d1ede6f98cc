// What a run could not do without stopping: each failure is told on
// standard error as it is found, and the run goes on to its end, where the
// exit status sums them up. In --check, a run that only looks, the same
// failures are the problems of its report instead.
#pragma once

#include <cstdio>
#include <string_view>

#include "gatecommon/run/progress.h"

namespace gate {

struct CheckReport;

class RunReport {
 public:
  // With `check`, every fault and stop goes into that report.
  explicit RunReport(std::string_view program, CheckReport* check = nullptr) : program_(program), check_(check) {}
  // Progress still gathered goes out also when the run ends without its
  // finish (out of memory), ahead of what is told then.
  ~RunReport() { progress_.handOver(); }
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  std::string_view program() const { return program_; }
  // The report of a check, or nullptr in a run or a dry run.
  CheckReport* check() const { return check_; }

  // "<program>: <message>" on standard error; the run ends with status 4.
  void fault(std::string_view message);
  // The same in the middle of the pass, over the progress text; in a
  // check, a problem of one message (see CheckReport::messageProblem).
  void faultAfterProgress(std::string_view message);
  // A run that shows no progress (--quiet) writes its warnings as lines of
  // their own.
  void showsNoProgress() { noProgress_ = true; }
  // What ends a run before its pass with `status` ("<program>: <message>");
  // in a check, a problem that says the run would stop with it.
  void stop(std::string_view message, int status);

  // The progress of the pass, gathered for standard output (see
  // GatheredProgress): every other line the run writes to the console
  // while it shows progress hands it over first (handOverProgress), so
  // that the console gets the lines in the order they were made. The
  // report's own lines do so here.
  // The text around each number, and one message's number.
  void setProgressText(std::string_view before, std::string_view after) { progress_.setText(before, after); }
  void showProgress(std::string_view number) { progress_.addNumber(number); }
  // A line of the pass over its progress (a remap line), gathered behind it.
  void showLineOverProgress(std::string_view line) {
    progress_.addText("\r");
    progress_.addText(line);
  }
  // The gathered progress, to standard output, checked as any write to it.
  void handOverProgress() {
    if (progress_.handOver()) checkConsole(true);
  }

  // Whether a write to standard output has failed: told the first time
  // only, with the reason the failed write gave. Called right behind the
  // writes, so that errno is still theirs (the process has no other thread
  // to lock the stream against).
  void checkConsole(bool afterProgress) {
    if (!consoleFailed_ && ferror_unlocked(stdout)) tellConsoleFailure(afterProgress);
  }

  // Flushes and checks standard output, writes the signal's line when one
  // ended the pass, and gives the status to end with: 128 + the signal
  // after an interrupt, else 4 after any fault, else 0.
  int finish();

 private:
  void tellConsoleFailure(bool afterProgress);

  std::string_view program_;
  CheckReport* check_;
  bool faulted_ = false;
  bool noProgress_ = false;
  bool consoleFailed_ = false;
  GatheredProgress progress_;
};

}  // namespace gate
