#include "gatecommon/run/pass.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "gatecommon/files/directory_lock.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/signals.h"
#include "gatecommon/run/warning.h"

namespace gate {
namespace {

// The progress text, which is printf's format with the number in place of
// its "%d", formed by hand: printf's parsing of the format for every
// message cost more than all the rest of the pass's own work on it.
class ProgressText {
 public:
  explicit ProgressText(std::string_view format) {
    const std::size_t marker = format.find("%d");
    before_ = format.substr(0, marker);
    if (marker != std::string_view::npos) after_ = format.substr(marker + 2);
    line_.reserve(format.size() + 8);
  }

  void show(int number) {
    char digits[16];
    char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    line_.assign(before_);
    line_.append(digits, end);
    line_.append(after_);
    std::fwrite(line_.data(), 1, line_.size(), stdout);
  }

 private:
  std::string_view before_;
  std::string_view after_;
  std::string line_;
};

void cannotReadDirectory(const RunReport& report, const std::string& directory, int error) {
  warn(report.program(), "cannot read directory " + directory + ": " + std::strerror(error));
}

}  // namespace

std::optional<FileDescriptor> holdMessageDirectory(const std::string& directory, RunReport& report,
                                                   const PassMode& mode) {
  DirectoryLock lock =
      lockDirectory(directory, [&] { warn(report.program(), "waiting for another run on " + directory); });
  switch (lock.status) {
    case LockStatus::locked: break;
    case LockStatus::notOpened: cannotReadDirectory(report, directory, lock.failure.error); return std::nullopt;
    case LockStatus::notLocked:
      report.fault("cannot lock " + directory + ": " + std::strerror(lock.failure.error) +
                   "; another run may work on it at the same time");
      break;
  }
  if (mode.dryRun) return FileDescriptor();
  return std::move(lock.fd);
}

bool scanMessageDirectory(MessageBase& base, const RunReport& report, int& found) {
  const DirectoryScan scan = scanMessageDir(base);
  found = scan.count;
  if (scan.error == 0) return true;
  cannotReadDirectory(report, base.messageDirectory, scan.error);
  return false;
}

void visitMessages(const MessageBase& base, RunReport& report, const char* progressFormat, const MessageRule& rule,
                   const std::function<void()>& written, const PassMode& mode) {
  ProgressFlusher progress(stdout);
  ProgressText progressText(progressFormat);
  // One for the whole pass: its buffers grow to the largest message and
  // serve every other.
  MessageInHand message;
  message.lookOnly = mode.dryRun;
  for (int number = base.firstNumber; number <= base.highestNumber; ++number) {
    if (!base.presenceTable[number]) continue;
    // The message in hand is finished; a signal ends the pass before the next.
    if (interruptSignal() != 0) break;
    progressText.show(number);
    progress.tick();
    report.checkConsole(true);
    if (!readMessage(base, number, message)) continue;
    if (!rule(message.record.header, message.text)) {
      letGo(message);
      continue;
    }
    WriteResult result;
    if (mode.dryRun) {
      const WritePreview preview = previewWrite(message);
      result = preview.result;
      if (preview.changesFile && mode.wouldChange) mode.wouldChange(number);
    } else {
      result = writeMessage(message);
    }
    if (result.status == WriteStatus::written) {
      if (written) written();
    } else if (result.status == WriteStatus::failed) {
      report.faultAfterProgress(describeWriteFailure(base, number, result));
    }
  }
}

}  // namespace gate
