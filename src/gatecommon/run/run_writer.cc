/*
 * Carries out a run's writes through the I/O calls it was given, or only previews them, handing
 * back results of the same types either way.
 */
#include "gatecommon/run/run_writer.h"

#include <cstdio>

#include "gatecommon/format/ascii.h"

namespace gate {

WriteResult DiskWriter::writeMessage(MessageInHand& message) {
  const WriteResult result = gate::writeMessage(message, calls_.rewrite);
  if (result.status == WriteStatus::written) wroteMessages_ = true;
  return result;
}

OpenedLog DiskWriter::openLog(const std::string& path) { return openAppendLog(path, calls_); }

IoResult DiskWriter::syncMessages(int directory) {
  if (!wroteMessages_) return {};
  // Cleared here and set again by the next message with status written, so repeated calls without
  // one in between cost no sync.
  wroteMessages_ = false;
  return syncFileSystem(directory, calls_);
}

WriteResult DryRunWriter::writeMessage(MessageInHand& message) {
  const WritePreview preview = previewWrite(message);
  if (preview.changesFile && namesChanges_) std::printf("\r%s would change\n", printable(message.path()).c_str());
  return preview.result;
}

OpenedLog DryRunWriter::openLog(const std::string& path) {
  OpenedLog opened;
  opened.refusal = previewAppendLog(path);
  return opened;
}

}  // namespace gate
