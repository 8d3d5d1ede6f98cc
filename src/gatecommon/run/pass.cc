/*
 * Reads the messages of a directory one at a time and counts what became of each. The caller loops
 * on next and then answers with tooLarge or settle. A message that could not be read is counted by
 * next itself, so it needs neither. Failures go to the shared report as they are found, and the
 * pass goes on.
 */
#include "gatecommon/run/pass.h"

#include <cstdio>

#include "gatecommon/run/signals.h"

namespace gate {

Pass::Pass(const MessageBase& base, RunReport& report, RunWriter& writer, std::string_view progressFormat, RunLog& log,
           const IoCalls& calls)
    : base_(base),
      report_(report),
      writer_(writer),
      log_(log),
      calls_(calls),
      flusher_(stdout),
      showsProgress_(!progressFormat.empty()) {
  // Splits the format at its number: "Msg %d of it" gives "Msg " before and " of it" after.
  // Without a marker the whole format goes before the number. The report keeps views of both
  // pieces, so the format must outlive the pass.
  const std::size_t marker = progressFormat.find("%d");
  const std::string_view after = marker != std::string_view::npos ? progressFormat.substr(marker + 2) : "";
  report_.setProgressText(progressFormat.substr(0, marker), after);
}

Pass::Step Pass::next() {
  // The message in hand is finished; a signal ends the pass before the next.
  if (interruptSignal() != 0) return Step::done;
  const std::optional<ReadResult> read = readNextMessage(base_, message_, calls_);
  if (!read) return Step::done;
  showProgress();
  log_.tick();
  switch (read->status) {
    case MessageReadStatus::read: return Step::inHand;
    case MessageReadStatus::overMaxsize: return Step::overMaxsize;
    case MessageReadStatus::noText: count(Outcome::noText); return Step::notRead;
    case MessageReadStatus::passedOver: count(Outcome::notRead); return Step::notRead;
    case MessageReadStatus::failed: break;
  }
  // Only a failed read gets here; the other statuses have returned.
  count(Outcome::failed);
  report_.faultAfterProgress(describeReadFailure(message_, *read));
  return Step::notRead;
}

Outcome Pass::tooLarge(bool ruleWouldTake) {
  if (!ruleWouldTake) return count(Outcome::overMaxsize);
  report_.faultAfterProgress(describeOverMaxsize(message_, base_.maxsize));
  return count(Outcome::failed);
}

Outcome Pass::settle(bool rewrite) {
  if (!rewrite) {
    letGo(message_);
    return count(Outcome::notTaken);
  }
  // A dry run names the message on the console, behind its progress.
  const bool namesOnConsole = writer_.writesConsoleLines();
  // The writer prints its own console line, so numbers still gathered must reach standard output
  // first or they would appear behind it.
  if (namesOnConsole) report_.handOverProgress();
  const WriteResult result = writer_.writeMessage(message_);
  if (namesOnConsole) report_.checkConsole(true);
  switch (result.status) {
    case WriteStatus::written: return count(Outcome::written);
    case WriteStatus::unchanged: return count(Outcome::unchanged);
    case WriteStatus::markedReadOnly: return count(Outcome::markedReadOnly);
    case WriteStatus::notOpened: return count(Outcome::notRead);
    case WriteStatus::changed:
    case WriteStatus::otherLinks:
    case WriteStatus::failed: break;
  }
  report_.faultAfterProgress(describeWriteFailure(message_, result));
  return count(Outcome::failed);
}

void Pass::showProgress() {
  if (!showsProgress_) return;
  report_.showProgress(message_.numberText());
  // A terminal shows each number as it comes, at the flusher's pace.
  if (flusher_.onTerminal()) {
    // The flusher flushes only stdio's buffer, so the gathered number has to be moved there first.
    report_.handOverProgress();
    flusher_.tick();
  }
}

}  // namespace gate
