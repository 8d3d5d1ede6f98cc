/*
 * Takes a message directory through one pass: hold it, scan it, then visit each message present.
 * The MessageBase filled by the scan gives visitMessages its number range and presence table, so
 * the scan must come first. Failures go to the RunReport, and a failed write does not stop the
 * pass. A dry run follows the same path but previews each write.
 */
#include "gatecommon/run_loop.h"

#include <cstdio>
#include <cstring>

#include "gatecommon/interrupt.h"
#include "gatecommon/progress.h"
#include "gatecommon/warning.h"

namespace gate {
namespace {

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
    case LockStatus::notOpened: cannotReadDirectory(report, directory, lock.error); return std::nullopt;
    case LockStatus::notLocked:
      report.fault("cannot lock " + directory + ": " + std::strerror(lock.error) +
                   "; another run may work on it at the same time");
      break;
  }
  // A dry run gets an empty descriptor, not nullopt, which would tell the caller that the
  // directory cannot be used.
  if (mode.dryRun) return FileDescriptor();
  return std::move(lock.fd);
}

bool scanMessageDirectory(MessageBase& base, const RunReport& report, int& found) {
  const DirectoryScan scan = scanMessageDir(base);
  // Set before the error is looked at, so the caller has the count even when the result is false.
  found = scan.count;
  if (scan.error == 0) return true;
  cannotReadDirectory(report, base.messageDirectory, scan.error);
  return false;
}

void visitMessages(const MessageBase& base, RunReport& report, const char* progressFormat, const MessageRule& rule,
                   const std::function<void()>& written, const PassMode& mode) {
  ProgressFlusher progress(stdout);
  MessageRecord record;
  for (int number = base.firstNumber; number <= base.highestNumber; ++number) {
    if (!base.presenceTable[number]) continue;
    // The message in hand is finished; a signal ends the pass before the next.
    if (interruptSignal() != 0) break;
    std::printf(progressFormat, number);
    progress.tick();
    report.checkConsole(true);
    std::optional<std::string> text = readMessage(base, record, number);
    // The rule edits header and text in place; when it returns false those edits are dropped with
    // the next read.
    if (!text || !rule(record.header, *text)) continue;
    WriteResult result;
    if (mode.dryRun) {
      const WritePreview preview = previewWrite(base, record, number, *text);
      result = preview.result;
      if (preview.changesFile && mode.wouldChange) mode.wouldChange(number);
    } else {
      result = writeMessage(base, record, number, *text);
    }
    // In a dry run this is the preview's result, so written() is called there too.
    if (result.status == WriteStatus::written) {
      if (written) written();
    } else if (result.status == WriteStatus::failed) {
      report.faultAfterProgress(describeWriteFailure(base, number, result));
    }
  }
}

}  // namespace gate
