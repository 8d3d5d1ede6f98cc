// Everything a run would write goes through one writer: the messages it
// rewrites and the log it appends to. A real run's writer writes; a dry
// run's writer only finds what would be written and writes nothing, so that
// the two modes differ in this one place.
#pragma once

#include <optional>
#include <string>

#include "gatecommon/files/io/append_log.h"
#include "gatecommon/files/io/io_calls.h"
#include "gatecommon/files/message_base.h"

namespace gate {

class RunWriter {
 public:
  virtual ~RunWriter() = default;

  // The message in hand, rewritten with its record and text (see
  // writeMessage); the file is let go either way.
  [[nodiscard]] virtual WriteResult writeMessage(MessageInHand& message) = 0;

  // Whether writeMessage writes a line to standard output (a dry run's
  // naming of what would change).
  virtual bool writesConsoleLines() const { return false; }

  // The log, opened for appending; nothing and the reason when it cannot be.
  [[nodiscard]] virtual OpenedLog openLog(const std::string& path) = 0;

  // Puts every message written so far on stable storage: one sync of the
  // file system of the directory open as `directory`, and none when no
  // message was written. The failure of the sync.
  [[nodiscard]] virtual IoResult syncMessages(int directory) = 0;
};

class DiskWriter final : public RunWriter {
 public:
  explicit DiskWriter(const IoCalls& calls = systemIoCalls) : calls_(calls) {}

  WriteResult writeMessage(MessageInHand& message) override;
  OpenedLog openLog(const std::string& path) override;
  IoResult syncMessages(int directory) override;

 private:
  const IoCalls& calls_;
  bool wroteMessages_ = false;
};

// What a dry run tells is what a real run would, as far as it can be known
// without writing: a full disk, or a file that another process holds or
// changes in the meantime, shows only when the write is made.
class DryRunWriter final : public RunWriter {
 public:
  // `namesChanges`: each message whose file a real run would change is
  // named on standard output ("<path> would change").
  explicit DryRunWriter(bool namesChanges) : namesChanges_(namesChanges) {}

  WriteResult writeMessage(MessageInHand& message) override;
  bool writesConsoleLines() const override { return namesChanges_; }
  // Opens nothing and creates nothing; the refusal a run would meet.
  OpenedLog openLog(const std::string& path) override;
  // Nothing was written, so nothing is synced.
  IoResult syncMessages(int) override { return {}; }

 private:
  bool namesChanges_;
};

}  // namespace gate
