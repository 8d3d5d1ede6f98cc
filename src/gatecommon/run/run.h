// The run both programs make, in one order: standard output buffered and
// the start-up signals set, banner and long options, then the program's own
// arguments and configuration, then the message directory held against
// other runs, signals noted instead of ending the process, the log opened,
// the directory scanned, one pass over its messages, the pass's last line,
// the log closed and the exit status. --check makes the same run with a
// writer that writes nothing, and reports what the run would meet.
//
// A program brings its texts and four steps of its own:
//   RunPlan prepare(const Start& start);      arguments and configuration read
//   bool mayTake(const MessageHeader&);       false when no rule can take the
//                                             message, whatever its text
//   bool takesWhole(const MessageHeader&);    whether a message over maxsize
//                                             is mail a rule would take
//   Decision remap(MessageHeader&, MessageText&);  its rules on one message;
//                                             Decision has `bool rewrite`
//   void tellWritten(const Decision&, Run&);  what it tells of a message on disk
// and, for --check, may bring
//   void checkNotTaken(MessageInHand&, Run&); what it tells of a message no
//                                             rule takes
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/files/io/run_lock.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/run/check_report.h"
#include "gatecommon/run/directory_hold.h"
#include "gatecommon/run/out_of_memory.h"
#include "gatecommon/run/pass.h"
#include "gatecommon/run/program_texts.h"
#include "gatecommon/run/run_log.h"
#include "gatecommon/run/run_report.h"
#include "gatecommon/run/run_writer.h"
#include "gatecommon/run/signals.h"
#include "gatecommon/run/startup.h"

namespace gate {

// What a program settled before its directory is held.
struct RunPlan {
  std::optional<int> exitStatus{};  // set when the program ends now with it (usage, no configuration)
  // The message directory; none only in a check whose configuration names
  // none (the report says so).
  std::optional<std::string> directory{};
  std::int32_t maxsize = defaultMaxsize;
  // The log the remap lines go to; none for a program that keeps none. An
  // empty name is a log that does not open.
  std::optional<std::string> log{};
  // In a dry run, each message a real run would change is named.
  bool dryRunNamesChanges = false;
  // In a check: the report so far (configuration and settings), and the
  // heading of the directory's section ("Netmail directory").
  std::optional<CheckReport> check{};
  std::string_view directoryHeading{};
};

// The run from the held directory to the exit status.
class Run {
 public:
  // Messages and the log are read, written and synced through `calls`; the
  // lock directory is looked for where `lockSearch` says.
  Run(const ProgramTexts& texts, RunPlan plan, const Start& start, const LockSearch& lockSearch,
      const IoCalls& calls = systemIoCalls);

  // Holds the directory, notes signals from then on, opens the log and
  // scans the directory; the status to end with when the run ends there.
  [[nodiscard]] std::optional<int> holdAndScan();

  Pass& pass() { return *pass_; }
  // The report of a check, nullptr in a run or a dry run.
  CheckReport* check() { return check_ ? &*check_ : nullptr; }

  // A remap line (with its line feed) of a message on disk: to the log,
  // and to the console over the progress text.
  void tellRemapLine(std::string_view line);

  // The pass's last line; every message written and the log put on
  // stable storage; the log closed; the exit status (of a check: its report
  // written).
  [[nodiscard]] int finish();

 private:
  const ProgramTexts& texts_;
  const IoCalls& calls_;
  const LockSearch& lockSearch_;
  std::optional<CheckReport> check_;
  RunReport report_;
  std::unique_ptr<RunWriter> writer_;
  MessageBase base_;
  std::optional<std::string> logPath_;
  std::string_view directoryHeading_;
  HoldRequest holdRequest_;
  bool quiet_ = false;  // --quiet, in a run or a dry run
  bool hasDirectory_ = false;
  DirectoryHold hold_;
  std::optional<NotedInterrupts> notingInterrupts_;
  std::optional<RunLog> log_;
  std::optional<Pass> pass_;
  int found_ = 0;
};

// Standard output buffered, signals ending the process at once, then the
// banner and the long options (see startProgram).
Start beginProgram(const ProgramTexts& texts, const std::vector<std::string>& args);

// The run of a program from its held directory to its exit status.
template <typename Program>
int runHeld(Program& program, Run& run) {
  if (const std::optional<int> ended = run.holdAndScan()) return *ended;
  for (Pass::Step step; (step = run.pass().next()) != Pass::Step::done;) {
    if (step == Pass::Step::notRead) continue;
    MessageInHand& message = run.pass().message();
    if (step == Pass::Step::overMaxsize) {
      run.pass().tooLarge(program.takesWhole(message.header()));
      continue;
    }
    // A message no rule can take, as its header tells, gets no text work.
    if (!program.mayTake(message.header())) {
      if constexpr (requires { program.checkNotTaken(message, run); })
        if (run.check()) program.checkNotTaken(message, run);
      run.pass().settle(false);
      continue;
    }
    run.pass().formText();
    const auto decision = program.remap(message.header(), message.text());
    // Only a message on disk is told of.
    if (run.pass().settle(decision.rewrite) == Outcome::written) program.tellWritten(decision, run);
  }
  return run.finish();
}

template <typename Program>
int runProgram(Program& program, const std::vector<std::string>& args) {
  const ProgramTexts& texts = Program::texts;
  return runUntilOutOfMemory(
      [&] {
        const Start start = beginProgram(texts, args);
        if (start.exitStatus) return *start.exitStatus;
        RunPlan plan = program.prepare(start);
        if (plan.exitStatus) return *plan.exitStatus;
        // Read at the program's edge, as the configuration's search is.
        const LockSearch lockSearch = lockSearchFromEnvironment();
        Run run(texts, std::move(plan), start, lockSearch);
        return runHeld(program, run);
      },
      texts.outOfMemoryText);
}

}  // namespace gate
