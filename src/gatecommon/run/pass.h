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
  notRead,         // gone, not a regular file, too short or too long, or a read failed
  notTaken,        // the rule left it as it was
  unchanged,       // the rule's image is the file's bytes: nothing written
  written,         // written back (in a dry run: would be)
  markedReadOnly,  // the sysop's mark: its mode grants write to nobody
  failed,          // not written (refused, failed, or changed meanwhile): told on the report, the file is as it was
};

class Pass {
 public:
  // `progressFormat` is printf's format with one %d for the number. The
  // log is given its chance to write out its lines once per message;
  // messages are read through `calls`.
  Pass(const MessageBase& base, RunReport& report, RunWriter& writer, std::string_view progressFormat, RunLog& log,
       const IoCalls& calls = systemIoCalls);

  // Moves to the next present message, shows its number and reads it; a
  // message that is present but cannot be read is told on the report.
  // Done when the directory is, or when a signal asks the run to end (see
  // signals.h): the message before was finished.
  enum class Step { done, notRead, inHand };
  // The message in hand has its header decoded; formText gives it its text
  // too, for a message the program's header test does not rule out.
  Step next();
  MessageInHand& message() { return message_; }
  void formText() { gate::formText(message_); }

  // The rule's decision about the message in hand: written back through
  // the writer when `rewrite`, else let go.
  Outcome settle(bool rewrite);

 private:
  void showProgress(int number);

  const MessageBase& base_;
  RunReport& report_;
  RunWriter& writer_;
  RunLog& log_;
  const IoCalls& calls_;
  ProgressFlusher flusher_;
  // The progress text around its number, formed by hand: printf's parsing
  // of the format for every message cost more than all the rest of the
  // pass's own work on it.
  std::string_view progressBefore_;
  std::string_view progressAfter_;
  std::string progressLine_;
  // One for the whole pass: its buffers grow to the largest message and
  // serve every other.
  MessageInHand message_;
  int number_;
};

}  // namespace gate
