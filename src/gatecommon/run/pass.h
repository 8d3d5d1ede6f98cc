// One pass over the messages of a scanned directory, in number order: each
// present message shown in the progress text, read, handed to the program's
// rule, and written back through the run's writer when the rule asks.
#pragma once

#include <string>
#include <string_view>

#include "gatecommon/files/io/io_calls.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/run_log.h"
#include "gatecommon/run/run_report.h"
#include "gatecommon/run/run_writer.h"

namespace gate {

// What became of one message.
enum class Outcome {
  notRead,         // gone, not a regular file, or a read failed
  noText,          // 190 bytes or shorter
  overMaxsize,     // more text than maxsize, and no rule would take it
  notTaken,        // the rule left it as it was
  unchanged,       // the rule's image is the file's bytes: nothing written
  written,         // written back (in a dry run or a check: would be)
  markedReadOnly,  // the sysop's mark: its mode grants write to nobody
  // Not written (refused, failed, changed meanwhile, or over maxsize
  // though a rule would take it): told on the report, the file is as it was.
  failed,
};

// How many messages of a pass came to each outcome, for --check's report.
struct PassTally {
  int counts[static_cast<int>(Outcome::failed) + 1] = {};
  int operator[](Outcome outcome) const { return counts[static_cast<int>(outcome)]; }
  void add(Outcome outcome) { ++counts[static_cast<int>(outcome)]; }
};

class Pass {
 public:
  // `progressFormat` is printf's format with one %d for the number; no
  // progress is shown when it is empty. The log is given its chance to
  // write out its lines once per message; messages are read through
  // `calls`.
  Pass(const MessageBase& base, RunReport& report, RunWriter& writer, std::string_view progressFormat, RunLog& log,
       const IoCalls& calls = systemIoCalls);

  // Moves to the next present message, reads it and shows its number; a
  // message that is present but cannot be read is told on the report.
  // Done when the directory is, or when a signal asks the run to end (see
  // signals.h): the message before was finished.
  enum class Step {
    done,
    notRead,
    // Over maxsize: its header is decoded, its text not read. The program
    // says whether a rule would have taken it (tooLarge).
    overMaxsize,
    inHand,
  };
  // The message in hand has its header decoded; formText gives it its text
  // too, for a message the program's header test does not rule out.
  [[nodiscard]] Step next();
  MessageInHand& message() { return message_; }
  void formText() { gate::formText(message_); }

  // The program's verdict on a message over maxsize: when a rule would
  // have taken it, it is told ("<path> has <n> bytes of text, over maxsize
  // <m>; left as it is"), for it would stay untold on every run.
  Outcome tooLarge(bool ruleWouldTake);

  // The rule's decision about the message in hand: written back through
  // the writer when `rewrite`, else let go.
  Outcome settle(bool rewrite);

  const PassTally& tally() const { return tally_; }

 private:
  // The number of the message just read, over the one before.
  void showProgress();
  Outcome count(Outcome outcome) {
    tally_.add(outcome);
    return outcome;
  }

  const MessageBase& base_;
  RunReport& report_;
  RunWriter& writer_;
  RunLog& log_;
  const IoCalls& calls_;
  ProgressFlusher flusher_;
  // The progress text is formed by hand around the number (see
  // RunReport::showProgress): printf's parsing of the format for every
  // message cost more than all the rest of the pass's own work on it.
  bool showsProgress_;
  // One for the whole pass: its buffers grow to the largest message and
  // serve every other.
  MessageInHand message_;
  PassTally tally_;
};

}  // namespace gate
