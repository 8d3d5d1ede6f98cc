#include "gatecommon/run/run_writer.h"

#include <cstdio>

#include "gatecommon/format/ascii.h"

namespace gate {

WriteResult DiskWriter::writeMessage(MessageInHand& message) { return gate::writeMessage(message); }

OpenedLog DiskWriter::openLog(const std::string& path) { return openAppendLog(path); }

WriteResult DryRunWriter::writeMessage(MessageInHand& message) {
  const WritePreview preview = previewWrite(message);
  if (preview.changesFile && namesChanges_) std::printf("\r%s would change\n", printable(message.path).c_str());
  return preview.result;
}

OpenedLog DryRunWriter::openLog(const std::string& path) {
  OpenedLog opened;
  opened.refusal = previewAppendLog(path);
  return opened;
}

}  // namespace gate
