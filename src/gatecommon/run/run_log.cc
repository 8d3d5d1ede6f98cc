#include "gatecommon/run/run_log.h"

#include <cstring>
#include <utility>

namespace gate {

RunLog::RunLog(const std::string& path, RunWriter& writer, RunReport& report) : path_(path), report_(report) {
  if (path.empty()) return;
  OpenedLog opened = writer.openLog(path);
  if (opened.log) {
    log_.emplace(std::move(*opened.log));
  } else if (!opened.refusal) {
    report.fault("cannot open log " + path + ": " + opened.refusal.reason());
  }
}

void RunLog::addLine(std::string_view line) {
  if (!log_) return;
  log_->addLine(line);
  if (const IoResult kept = log_->failure(); !kept) tellFailure(kept, true);
}

void RunLog::close() {
  if (!log_) return;
  if (const IoResult kept = log_->close(); !kept) tellFailure(kept, false);
  log_.reset();
}

void RunLog::tellFailure(IoResult failure, bool afterProgress) {
  if (told_) return;
  told_ = true;
  const std::string message = "cannot write log " + path_ + ": " + std::strerror(failure.error);
  afterProgress ? report_.faultAfterProgress(message) : report_.fault(message);
}

}  // namespace gate
