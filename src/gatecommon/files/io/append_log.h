// The log: a file that only ever receives whole lines at its end, opened
// without following a link or blocking on a FIFO, and the one decision of
// whether a run can open it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/files/io/io_calls.h"

namespace gate {

// A file that only ever receives whole lines, appended at its end. Lines are
// kept in memory and go out together, so that no write holds a part of a
// line: whatever stops the process, the file never ends in a torn line. No
// line is kept longer than about a second (see addLine and writeIfDue), so
// that a process killed outright loses at most the last second's lines.
class AppendLog {
 public:
  // Takes an open descriptor; openAppendLog makes one. `calls` give the
  // clock and the sync.
  explicit AppendLog(FileDescriptor fd, const IoCalls& calls = systemIoCalls);
  AppendLog(AppendLog&&) = default;
  AppendLog& operator=(AppendLog&&) = delete;
  // Writes what is still kept, should the run end without close (out of
  // memory): the lines are not lost, though no one hears of a failure.
  ~AppendLog();

  // Keeps a line, which ends in its line feed; writes the lines kept once
  // they fill a buffer or the first of them has been kept for a second.
  // After a failed write nothing more is written.
  void addLine(std::string_view line);
  // Writes the lines kept once the first of them has been kept for a
  // second; costs a look at a coarse clock otherwise. For a caller that goes
  // on working between lines.
  void writeIfDue();
  // Writes the lines kept; the first failure of any write so far.
  IoResult flush();
  // Flushes and, when anything was appended since the open, puts the file's
  // data on stable storage (fdatasync); the first failure of a write or of
  // the sync.
  IoResult sync();
  // Flushes and closes; the first failure of any write or of the close.
  IoResult close();
  // The first failure of a write so far, without writing anything.
  IoResult failure() const { return failure_; }

 private:
  void writeKept();

  FileDescriptor fd_;
  const IoCalls* calls_;
  std::string kept_;
  std::int64_t keptSince_ = 0;  // when the first line kept was added, on calls_'s clock
  bool appended_ = false;       // a write since the open or the last sync
  IoResult failure_;
};

// What stands at the log's path and whether a run could append to it,
// found without opening or creating anything.
struct LogPlace {
  enum class Kind {
    unnamed,        // the path is empty
    appendable,     // a regular file this process may write
    notAppendable,  // a regular file it may not write
    creatable,      // missing, in a directory that takes a new file
    notCreatable,   // missing, and its directory does not take one
    symbolicLink,   // never written through
    notRegular,     // a directory, FIFO, device or socket
    failed,         // lstat failed
  };
  Kind kind = Kind::unnamed;
  // Done when a run could open the log; otherwise the refusal that run
  // would meet (notRegularFile for a link or anything but a regular file).
  IoResult refusal;
  std::string directory;  // where a missing log would be created
};
LogPlace inspectLogPlace(const std::string& path);

struct [[nodiscard]] OpenedLog {
  std::optional<AppendLog> log;  // nothing when refused
  IoResult refusal;
};

// Opens the log for appending, creating it when missing. It is not followed
// through a symbolic link and does not block on a FIFO, and anything but a
// regular file is refused (notRegularFile).
OpenedLog openAppendLog(const std::string& path, const IoCalls& calls = systemIoCalls);

// Whether openAppendLog would take the path, found without opening or
// creating anything (inspectLogPlace): done when it would, else the refusal
// it would give. For a dry run.
IoResult previewAppendLog(const std::string& path);

}  // namespace gate
