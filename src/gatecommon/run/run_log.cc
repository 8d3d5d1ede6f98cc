/*
 * Wraps the log file so that trouble with it never stops the run. While no log is open, addLine,
 * tick and close do nothing. Failures of adding, timed writing, syncing and closing all pass
 * through tellFailure, which tells only the first.
 */
#include "gatecommon/run/run_log.h"

#include <cstring>
#include <utility>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/check_report.h"

namespace gate {

RunLog::RunLog(const std::optional<std::string>& path, RunWriter& writer, RunReport& report)
    : path_(path.value_or("")), report_(report) {
  // Tested on the argument, as path_ is empty both for no log and for a log key without a name;
  // only the latter is a fault.
  if (!path) return;
  CheckReport* const check = report.check();
  if (check) {
    check->into = CheckReport::Section::log;
    check->heading("Log: " + (path_.empty() ? std::string("(empty)") : printable(path_)));
  }
  if (path_.empty()) {
    report.fault("the log key names no file; no log is kept");
    return;
  }
  if (check) reportLogPlace(*check, inspectLogPlace(path_));
  OpenedLog opened = writer.openLog(path_);
  if (opened.log) {
    // When the writer gives neither a log nor a refusal, no fault is told and the run keeps no
    // log.
    log_.emplace(std::move(*opened.log));
  } else if (!opened.refusal) {
    report.fault("cannot open log " + path_ + ": " + opened.refusal.reason());
  }
}

void RunLog::addLine(std::string_view line) {
  if (!log_) return;
  log_->addLine(line);
  if (const IoResult kept = log_->failure(); !kept) tellFailure(kept, true);
}

void RunLog::tick() {
  if (!log_) return;
  log_->writeIfDue();
  if (const IoResult kept = log_->failure(); !kept) tellFailure(kept, true);
}

void RunLog::close() {
  if (!log_) return;
  if (const IoResult synced = log_->sync(); !synced) tellFailure(synced, false);
  if (const IoResult kept = log_->close(); !kept) tellFailure(kept, false);
  log_.reset();
}

void RunLog::tellFailure(IoResult failure, bool afterProgress) {
  if (told_) return;
  told_ = true;
  // The null test comes first, since a string_view must not be built from a null pointer.
  const bool sync = failure.operation != nullptr && std::string_view(failure.operation) == "fdatasync";
  const std::string message =
      std::string(sync ? "cannot sync log " : "cannot write log ") + path_ + ": " + std::strerror(failure.error);
  afterProgress ? report_.faultAfterProgress(message) : report_.fault(message);
}

}  // namespace gate
