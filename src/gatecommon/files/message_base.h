// A directory of stored messages: one file per message, named by its number
// and ".msg" in any case. One scan per run lists the directory; then each
// message is read in number order into the message in hand, and written
// back in place. Which numbers are present, and through which file name,
// stays in here: the run sees messages, not numbers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/files/io/io_calls.h"
#include "gatecommon/files/io/rewrite.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/format/message_text.h"

namespace gate {

inline constexpr int maxMessageNumber = 32767;

struct MessageBase {
  std::string messageDirectory;  // as named, for the lines that name a path
  // The directory held for the run: the scan and every message's open go
  // through it, whatever is renamed onto its path meanwhile. When none is
  // given, the scan opens messageDirectory and keeps it in ownDirectory.
  int directoryFd = -1;
  FileDescriptor ownDirectory;
  std::int32_t maxsize = defaultMaxsize;  // largest body accepted, in bytes

  // Filled by scanMessageDir: one entry per number from 0 to highestNumber,
  // 1 when a file for that number was listed.
  std::vector<std::uint8_t> presenceTable;
  // Per number, which spelling of the plain name "<n>.msg" to open; settled
  // once by the scan, so no message needs a listing of its own.
  std::vector<std::uint8_t> fileSpelling;
  int firstNumber = 0;
  int highestNumber = 0;
};

struct [[nodiscard]] DirectoryScan {
  int count = 0;     // listed files whose name yields a message number
  IoResult failure;  // a directory that could not be opened or listed whole
};

// Lists the directory once, through directoryFd, and fills the presence
// table. A directory that is missing or cannot be listed is an error, not
// an empty directory.
// Throws std::bad_alloc when the table cannot grow.
[[nodiscard]] DirectoryScan scanMessageDir(MessageBase& base);

bool isPresent(const MessageBase& base, int number);

// The path through which message `number` is read and written, as the scan
// found it; std::nullopt when only names other than the plain one mark it.
std::optional<std::string> messagePath(const MessageBase& base, int number);

// How much of a stored body is its text: up to the first NUL, without
// trailing white space (but never less than its first byte). The text
// readMessage gives is that much of the body, then one CR LF.
std::size_t trimmedLength(std::string_view body);

// The text as readMessage gives it back once it is stored: cut to its
// trimmed length, then one CR LF.
void trimText(MessageText& text);

enum class MessageReadStatus {
  read,
  // Absent, gone since the scan, or no regular file now (the scan passes
  // over such entries).
  passedOver,
  noText,  // 190 bytes or shorter
  // A body over maxsize: only the header was read and decoded, for the
  // pass to tell whether a rule would have taken it.
  overMaxsize,
  failed,  // present, but it did not open or read: `failure` says why
};

struct [[nodiscard]] ReadResult {
  MessageReadStatus status = MessageReadStatus::passedOver;
  IoResult failure;
  explicit operator bool() const { return status == MessageReadStatus::read; }
};

enum class WriteStatus {
  written,
  unchanged,       // the new image is the bytes read: nothing to write, nothing opened
  markedReadOnly,  // its mode grants write to nobody: the sysop's mark, not a failure
  notOpened,       // nothing was read, or it is gone since: nothing to write to
  changed,         // what stands at its name is no longer the file read, unchanged: left for the next run
  otherLinks,      // the file has more than one name: never written
  failed,          // refused (EACCES, EPERM, EROFS, ...) or the write failed; the file is as it was
};

struct [[nodiscard]] WriteResult {
  WriteStatus status = WriteStatus::notOpened;
  IoResult failure;  // of a failed write or a refused open
  explicit operator bool() const { return status == WriteStatus::written; }
};

// What writeMessage would do with a message, found without writing (see
// previewWrite).
struct [[nodiscard]] WritePreview {
  WriteResult result;
  bool changesFile = false;
};

// The message in hand, from its read to its write: its header and text for
// the rules, its number and path for the lines that name it. What a write
// needs besides (the file as read, its bytes) stays inside. A pass keeps
// one and hands it to every read, so that its buffers, once grown to the
// largest message, serve all the others.
class MessageInHand {
 public:
  int number() const { return record_.number; }
  // The number in decimal, as the file's name starts, for the progress
  // text; formed by the read, also of a message it passes over.
  std::string_view numberText() const { return {name_, digitCount_}; }
  // The directory's name and the file's, for the lines that name it.
  const std::string& path() const;
  MessageHeader& header() { return record_.header; }
  const MessageHeader& header() const { return record_.header; }
  // Formed by formText (readMessage does both).
  MessageText& text() { return text_; }
  const MessageText& text() const { return text_; }
  // The bytes behind the header in the file, as the read found them.
  off_t bodyLength() const { return facts_.size - static_cast<off_t>(headerSize); }

 private:
  friend ReadResult readMessageFile(const MessageBase&, int, MessageInHand&, const IoCalls&);
  friend void formText(MessageInHand&);
  friend void letGo(MessageInHand&);
  friend WriteResult writeMessage(MessageInHand&, const RewriteCalls&);
  friend WritePreview previewWrite(MessageInHand&);

  MessageRecord record_;
  MessageText text_;
  // The file is read through a descriptor opened for reading only, and
  // closed behind the read, straight into the text's buffer (see
  // MessageText::fileRoom). A write opens it again by its name in the
  // directory and goes through only to the very file read, unchanged since
  // and with no other name (see openForWriting); the bytes read tell
  // whether the new image changes anything, and are what goes back should
  // a write fail part-way.
  bool inHand_ = false;  // read, and not yet written or let go
  FileFacts facts_;
  int directoryFd_ = -1;
  // "<n>.MSG" in the scan's spelling, with its NUL; only the digits of a
  // number the scan found no such name for.
  char name_[16] = {};
  std::uint8_t digitCount_ = 0;
  std::size_t readSize_ = 0;  // bytes the read got
  // Formed when a line names the message: most never are, and forming it
  // for each cost a tenth of a second run's own work.
  const std::string* directory_ = nullptr;
  mutable bool pathFormed_ = false;
  mutable std::string path_;
  off_t fileSizeLimit_ = gate::fileSizeLimit();
};

// Reads message `number` into `message`: header into its record, text
// (trimmed, with room behind to grow) into its text, and its bytes as read.
// The file is opened for reading only (O_NOFOLLOW, O_NONBLOCK), relative to
// the directory's descriptor, and closed again; it is left as it was.
[[nodiscard]] ReadResult readMessage(const MessageBase& base, int number, MessageInHand& message,
                                     const IoCalls& calls = systemIoCalls);

// readMessage in two steps, for a pass that tests the header first: a
// message no rule can take gets no text work. The first reads the file and
// decodes its header, leaving the text as it was; the second forms the
// text from the bytes read.
[[nodiscard]] ReadResult readMessageFile(const MessageBase& base, int number, MessageInHand& message,
                                         const IoCalls& calls = systemIoCalls);
void formText(MessageInHand& message);

// The walk of a pass: reads, as readMessageFile does, the first present
// message behind the one last read into `message` (the first of the
// directory for a message never read). std::nullopt when none is left.
[[nodiscard]] std::optional<ReadResult> readNextMessage(const MessageBase& base, MessageInHand& message,
                                                        const IoCalls& calls = systemIoCalls);

// "cannot read <path>: <reason>", for a failed read's warning line.
std::string describeReadFailure(const MessageInHand& message, const ReadResult& result);

// "<path> has <n> bytes of text, over maxsize <m>; left as it is", for a
// message a rule would take but for its size.
std::string describeOverMaxsize(const MessageInHand& message, std::int32_t maxsize);

// Lets go of a message that is not to be written back.
void letGo(MessageInHand& message);

// Writes the record's header, the text and its NUL over the start of the file
// the message was read from. Nothing is opened for writing when that image
// is the bytes read (unchanged) or the file's mode grants write to nobody
// (markedReadOnly, also for root); otherwise the file is opened again for
// writing, and written only when it is still the file read. The file is
// never truncated: a shorter text leaves old bytes behind its NUL. Either
// the image lands whole or the file stays byte-identical (see
// rewriteInPlace).
[[nodiscard]] WriteResult writeMessage(MessageInHand& message, const RewriteCalls& calls = systemRewriteCalls);

// What writeMessage would do with the message in hand, found without
// opening anything for writing: whether it would be written (as far as can
// be told: a full disk, or a file replaced in the meantime, is not
// foreseen), and so whether a byte of the file would change.
[[nodiscard]] WritePreview previewWrite(MessageInHand& message);

// The warning line of a write that was not made: "cannot write <path>:
// <reason>", "<path> changed during the run; left for the next run", or
// "<path> has other links; left as it is".
std::string describeWriteFailure(const MessageInHand& message, const WriteResult& result);

}  // namespace gate
