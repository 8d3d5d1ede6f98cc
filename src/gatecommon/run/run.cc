/*
 * Carries a run from its start-up to its exit status. The constructor settles the mode, writer and
 * report; holdAndScan takes the directory, opens the log and creates the pass; finish closes
 * everything and sums it up. The log and the pass do not exist before holdAndScan, so pass and
 * tellRemapLine may be used only after it returned no status. A check takes the same path but puts
 * its findings in its report, and goes on where a run would stop.
 */
#include "gatecommon/run/run.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/warning.h"

namespace gate {
namespace {

// The mode is decided here once: the rest of the run calls the writer without asking whether it
// touches the disk. A check never names changes, whatever the plan says.
std::unique_ptr<RunWriter> writerFor(RunMode mode, const RunPlan& plan, const IoCalls& calls) {
  switch (mode) {
    case RunMode::run: break;
    case RunMode::dryRun: return std::make_unique<DryRunWriter>(plan.dryRunNamesChanges);
    case RunMode::check: return std::make_unique<DryRunWriter>(false);
  }
  return std::make_unique<DiskWriter>(calls);
}

LockUse lockUseFor(RunMode mode) {
  switch (mode) {
    case RunMode::run: break;
    case RunMode::dryRun: return LockUse::waitThenFree;
    case RunMode::check: return LockUse::lookOnly;
  }
  return LockUse::hold;
}

}  // namespace

Start beginProgram(const ProgramTexts& texts, const std::vector<std::string>& args) {
  // Progress and remap lines are many and small; see ProgressFlusher.
  bufferStandardOutput();
  endRunOnInterrupt(texts.name);
  return startProgram(texts, args);
}

// The report points into check_, so check_ is moved out of the plan before report_ is built; the
// member order in the class ensures this.
Run::Run(const ProgramTexts& texts, RunPlan plan, const Start& start, const LockSearch& lockSearch,
         const IoCalls& calls)
    : texts_(texts),
      calls_(calls),
      lockSearch_(lockSearch),
      check_(std::move(plan.check)),
      report_(texts.name, check_ ? &*check_ : nullptr),
      writer_(writerFor(start.mode, plan, calls)),
      logPath_(std::move(plan.log)),
      directoryHeading_(plan.directoryHeading) {
  // A check ignores --quiet, since its report is its whole output.
  quiet_ = start.quiet && !check_;
  if (quiet_) report_.showsNoProgress();
  hasDirectory_ = plan.directory.has_value();
  base_.messageDirectory = plan.directory.value_or("");
  base_.maxsize = plan.maxsize;
  holdRequest_ = {.directory = base_.messageDirectory,
                  .waitSeconds = start.waitSeconds,
                  .lockUse = lockUseFor(start.mode),
                  .quiet = quiet_};
}

std::optional<int> Run::holdAndScan() {
  if (check_ && hasDirectory_) {
    check_->into = CheckReport::Section::directory;
    check_->heading(std::string(directoryHeading_) + ": " + printable(base_.messageDirectory));
  }
  if (hasDirectory_) {
    hold_ = holdDirectory(holdRequest_, lockSearch_, report_);
    // A check goes on to the log: it tells all a run would meet.
    if (hold_.exitStatus && !check_) return hold_.exitStatus;
  }
  const bool held = hold_.directory.get() >= 0;
  // From here a signal is only noted, and Pass::next ends the loop between two messages, so that
  // finish still syncs and closes.
  if (held) notingInterrupts_.emplace();
  base_.directoryFd = hold_.directory.get();

  log_.emplace(logPath_, *writer_, report_);
  if (!held) return finish();
  // Opening the log turned the report to its log section; what the scan finds belongs under the
  // directory again.
  if (check_) check_->into = CheckReport::Section::directory;
  const DirectoryScan scan = scanMessageDir(base_);
  if (!scan.failure) {
    report_.stop(cannotReadDirectory(base_.messageDirectory, scan.failure.reason()),
                 exitStatus::cannotReadDirectory);
    if (!check_) return exitStatus::cannotReadDirectory;
    // Nothing was scanned, so no pass is created, and finish reports the check without a tally.
    hold_.directory.reset();
    return finish();
  }
  found_ = scan.count;
  if (check_) {
    check_->line("can be listed: " + std::to_string(found_) + (found_ == 1 ? " message" : " messages"));
  } else if (found_ == 0 && !quiet_) {
    std::fputs(texts_.noMessagesText, stderr);
  }
  // An empty format makes the pass show no progress.
  pass_.emplace(base_, report_, *writer_, check_ || quiet_ ? "" : texts_.progressFormat, *log_, calls_);
  return std::nullopt;
}

void Run::tellRemapLine(std::string_view line) {
  if (check_) return;
  log_->addLine(line);
  if (quiet_) return;
  report_.showLineOverProgress(line);
}

int Run::finish() {
  if (check_) {
    if (pass_) {
      check_->into = CheckReport::Section::directory;
      reportPass(*check_, found_, pass_->tally());
    }
    log_->close();
    return finishCheck(*check_, texts_);
  }
  // Numbers still gathered must go out before the closing text, which is written straight to
  // stdio.
  report_.handOverProgress();
  if (found_ != 0 && !quiet_) std::fputs(texts_.passEndText, stdout);
  // Done means on disk: the messages written, then the log, before the
  // exit status says so.
  if (const IoResult synced = writer_->syncMessages(base_.directoryFd); !synced)
    report_.fault("cannot sync " + base_.messageDirectory + ": " + synced.reason());
  // The log closes before the report finishes, because a failure in closing it still has to count
  // in the exit status.
  log_->close();
  return report_.finish();
}

}  // namespace gate
