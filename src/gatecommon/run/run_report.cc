/*
 * Collects the failures of a run and turns them into its exit status. Each telling hands gathered
 * progress over first, which may itself uncover a failed console write.
 */
#include "gatecommon/run/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/check_report.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/signals.h"
#include "gatecommon/run/warning.h"

namespace gate {

// A check's problems are masked as the warnings they stand for would be.
void RunReport::fault(std::string_view message) {
  handOverProgress();
  faulted_ = true;
  if (check_) return check_->problem(printable(message));
  warn(program_, message);
}

void RunReport::faultAfterProgress(std::string_view message) {
  handOverProgress();
  faulted_ = true;
  if (check_) return check_->messageProblem(printable(message));
  if (noProgress_) return warn(program_, message);
  warnAfterProgress(program_, message);
}

// Does not mark the run as faulted: the caller returns the status itself.
void RunReport::stop(std::string_view message, int status) {
  handOverProgress();
  if (check_)
    return check_->problem(printable(message) + "; a run stops with status " + std::to_string(status));
  warn(program_, message);
}

void RunReport::tellConsoleFailure(bool afterProgress) {
  // Set before telling, because fault and faultAfterProgress may check the console again and would
  // tell it twice.
  consoleFailed_ = true;
  const std::string message = std::string("cannot write standard output: ") + std::strerror(errno);
  afterProgress ? faultAfterProgress(message) : fault(message);
}

int RunReport::finish() {
  handOverProgress();
  // A buffered write may fail only when flushed, so the check follows.
  std::fflush(stdout);
  checkConsole(false);
  // A signal outranks faults: SIGINT, number 2, gives 130 even after a fault.
  if (const int signal = interruptSignal(); signal != 0) {
    warn(program_, interruptedText(signal));
    return exitStatus::interrupted(signal);
  }
  return faulted_ ? exitStatus::incomplete : exitStatus::ok;
}

}  // namespace gate
