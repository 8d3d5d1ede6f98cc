// The run both programs make, in one order: standard output buffered and
// the start-up signals set, banner and long options, then the program's own
// arguments and configuration, then the message directory held against
// other runs, signals noted instead of ending the process, the log opened,
// the directory scanned, one pass over its messages, the pass's last line,
// the log closed and the exit status.
//
// A program brings its texts and three steps of its own:
//   RunPlan prepare(const Start& start);      arguments and configuration read
//   bool mayTake(const MessageHeader&);       false when no rule can take the
//                                             message, whatever its text
//   Decision remap(MessageHeader&, MessageText&);  its rules on one message;
//                                             Decision has `bool rewrite`
//   void tellWritten(const Decision&, Run&);  what it tells of a message on disk
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/files/message_base.h"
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
  std::optional<int> exitStatus{};  // set when the program ends now with it (usage, --check, no configuration)
  std::string directory{};
  std::int32_t maxsize = defaultMaxsize;
  // The log the remap lines go to; none for a program that keeps none. An
  // empty name is a log that does not open.
  std::optional<std::string> log{};
  // In a dry run, each message a real run would change is named.
  bool dryRunNamesChanges = false;
};

// The run from the held directory to the exit status.
class Run {
 public:
  // Messages and the log are read, written and synced through `calls`.
  Run(const ProgramTexts& texts, const RunPlan& plan, const Start& start, const IoCalls& calls = systemIoCalls);

  // Holds the directory, notes signals from then on, opens the log and
  // scans the directory; the status to end with when that fails.
  std::optional<int> holdAndScan();

  Pass& pass() { return *pass_; }

  // A remap line (with its line feed) of a message on disk: to the log,
  // and to the console over the progress text.
  void tellRemapLine(std::string_view line);

  // The pass's last line; every message written and the log put on
  // stable storage; the log closed; the exit status.
  int finish();

 private:
  const ProgramTexts& texts_;
  const IoCalls& calls_;
  RunReport report_;
  std::unique_ptr<RunWriter> writer_;
  MessageBase base_;
  std::optional<std::string> logPath_;
  HoldRequest holdRequest_;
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
    // A message no rule can take, as its header tells, gets no text work.
    if (!program.mayTake(message.record.header)) {
      run.pass().settle(false);
      continue;
    }
    run.pass().formText();
    const auto decision = program.remap(message.record.header, message.text);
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
        const RunPlan plan = program.prepare(start);
        if (plan.exitStatus) return *plan.exitStatus;
        Run run(texts, plan, start);
        return runHeld(program, run);
      },
      texts.outOfMemoryText);
}

}  // namespace gate
