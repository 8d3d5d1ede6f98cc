#include "gatecommon/run/run.h"

#include <cstdio>
#include <cstring>

#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/warning.h"

namespace gate {
namespace {

std::unique_ptr<RunWriter> writerFor(RunMode mode, const RunPlan& plan, const IoCalls& calls) {
  if (mode == RunMode::dryRun) return std::make_unique<DryRunWriter>(plan.dryRunNamesChanges);
  return std::make_unique<DiskWriter>(calls);
}

}  // namespace

Start beginProgram(const ProgramTexts& texts, const std::vector<std::string>& args) {
  // Progress and remap lines are many and small; see ProgressFlusher.
  bufferStandardOutput();
  endRunOnInterrupt(texts.name);
  return startProgram(texts, args);
}

Run::Run(const ProgramTexts& texts, const RunPlan& plan, const Start& start, const IoCalls& calls)
    : texts_(texts),
      calls_(calls),
      report_(texts.name),
      writer_(writerFor(start.mode, plan, calls)),
      logPath_(plan.log) {
  base_.messageDirectory = plan.directory;
  base_.maxsize = plan.maxsize;
  holdRequest_ = {.directory = plan.directory,
                  .waitSeconds = start.waitSeconds,
                  .keepLock = writer_->writesFiles()};
}

std::optional<int> Run::holdAndScan() {
  hold_ = holdDirectory(holdRequest_, lockSearchFromEnvironment(), report_);
  if (hold_.exitStatus) return hold_.exitStatus;
  notingInterrupts_.emplace();
  base_.directoryFd = hold_.directory.get();

  log_.emplace(logPath_, *writer_, report_);
  const DirectoryScan scan = scanMessageDir(base_);
  if (scan.error != 0) {
    warn(texts_.name, "cannot read directory " + base_.messageDirectory + ": " + std::strerror(scan.error));
    return exitStatus::cannotReadDirectory;
  }
  found_ = scan.count;
  if (found_ == 0) std::fputs(texts_.noMessagesText, stderr);
  pass_.emplace(base_, report_, *writer_, texts_.progressFormat, *log_, calls_);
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
  // Done means on disk: the messages written, then the log, before the
  // exit status says so.
  if (const IoResult synced = writer_->syncMessages(base_.directoryFd); !synced)
    report_.fault("cannot sync " + base_.messageDirectory + ": " + synced.reason());
  log_->close();
  return report_.finish();
}

}  // namespace gate
