#include "gatecommon/run/pass.h"

#include <charconv>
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
      number_(base.firstNumber - 1) {
  const std::size_t marker = progressFormat.find("%d");
  progressBefore_ = progressFormat.substr(0, marker);
  if (marker != std::string_view::npos) progressAfter_ = progressFormat.substr(marker + 2);
  progressLine_.reserve(progressFormat.size() + 8);
}

Pass::Step Pass::next() {
  do {
    ++number_;
    if (number_ > base_.highestNumber) return Step::done;
  } while (!base_.presenceTable[number_]);
  // The message in hand is finished; a signal ends the pass before the next.
  if (interruptSignal() != 0) return Step::done;
  showProgress(number_);
  log_.tick();
  const ReadResult read = readMessageFile(base_, number_, message_, calls_);
  if (read.status == MessageReadStatus::failed) report_.faultAfterProgress(describeReadFailure(message_, read));
  return read ? Step::inHand : Step::notRead;
}

Outcome Pass::settle(bool rewrite) {
  if (!rewrite) {
    letGo(message_);
    return Outcome::notTaken;
  }
  const WriteResult result = writer_.writeMessage(message_);
  switch (result.status) {
    case WriteStatus::written: return Outcome::written;
    case WriteStatus::unchanged: return Outcome::unchanged;
    case WriteStatus::markedReadOnly: return Outcome::markedReadOnly;
    case WriteStatus::notOpened: return Outcome::notRead;
    case WriteStatus::changed:
    case WriteStatus::otherLinks:
    case WriteStatus::failed: break;
  }
  report_.faultAfterProgress(describeWriteFailure(base_, number_, result));
  return Outcome::failed;
}

void Pass::showProgress(int number) {
  char digits[16];
  char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  progressLine_.assign(progressBefore_);
  progressLine_.append(digits, end);
  progressLine_.append(progressAfter_);
  std::fwrite(progressLine_.data(), 1, progressLine_.size(), stdout);
  flusher_.tick();
  report_.checkConsole(true);
}

}  // namespace gate
