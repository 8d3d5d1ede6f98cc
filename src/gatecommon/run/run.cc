#include "gatecommon/run/run.h"

#include <cstdio>
#include <cstring>

#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/warning.h"

namespace gate {
namespace {

std::unique_ptr<RunWriter> writerFor(RunMode mode, const RunPlan& plan) {
  if (mode == RunMode::dryRun) return std::make_unique<DryRunWriter>(plan.dryRunNamesChanges);
  return std::make_unique<DiskWriter>();
}

}  // namespace

Start beginProgram(const ProgramTexts& texts, const std::vector<std::string>& args) {
  // Progress and remap lines are many and small; see ProgressFlusher.
  bufferStandardOutput();
  endRunOnInterrupt(texts.name);
  return startProgram(texts, args);
}

Run::Run(const ProgramTexts& texts, const RunPlan& plan, RunMode mode)
    : texts_(texts), report_(texts.name), writer_(writerFor(mode, plan)), logPath_(plan.log) {
  base_.messageDirectory = plan.directory;
  base_.maxsize = plan.maxsize;
}

std::optional<int> Run::holdAndScan() {
  const std::string& directory = base_.messageDirectory;
  const auto cannotRead = [&](int error) {
    warn(texts_.name, "cannot read directory " + directory + ": " + std::strerror(error));
    return exitStatus::cannotReadDirectory;
  };
  DirectoryLock lock = lockDirectory(directory, [&] { warn(texts_.name, "waiting for another run on " + directory); });
  switch (lock.status) {
    case LockStatus::locked: break;
    case LockStatus::notOpened: return cannotRead(lock.error);
    case LockStatus::notLocked:
      report_.fault("cannot lock " + directory + ": " + std::strerror(lock.error) +
                    "; another run may work on it at the same time");
      break;
  }
  // A run that writes nothing lets go of the lock at once, so that it never
  // makes a real run wait. (A real run that starts meanwhile may change
  // what it reads; it still writes nothing.)
  if (writer_->writesFiles()) held_ = std::move(lock.fd);
  lock.fd.reset();
  notingInterrupts_.emplace();

  log_.emplace(logPath_, *writer_, report_);
  const DirectoryScan scan = scanMessageDir(base_);
  if (scan.error != 0) return cannotRead(scan.error);
  found_ = scan.count;
  if (found_ == 0) std::fputs(texts_.noMessagesText, stderr);
  pass_.emplace(base_, report_, *writer_, texts_.progressFormat);
  return std::nullopt;
}

void Run::tellRemapLine(std::string_view line) {
  log_->addLine(line);
  std::fputc('\r', stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  report_.checkConsole(true);
}

int Run::finish() {
  if (found_ != 0) std::fputs(texts_.passEndText, stdout);
  log_->close();
  return report_.finish();
}

}  // namespace gate
