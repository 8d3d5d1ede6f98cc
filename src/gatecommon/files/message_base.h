// A directory of stored messages: one file per message, named by its number
// and ".msg" in any case. One scan per run lists the directory; then each
// message is read into a record and a text, and written back in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/files/rewrite.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/format/message_text.h"

namespace gate {

inline constexpr int maxMessageNumber = 32767;

struct MessageBase {
  std::string messageDirectory;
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

// The message number a file name stands for, read from the sign and digits at
// its start; std::nullopt when that number is not in 1 to 32767 (no digits
// read as 0).
std::optional<int> messageNumberOfName(std::string_view name);

struct DirectoryScan {
  int count = 0;  // listed files whose name yields a message number
  int error = 0;  // errno of a directory that could not be listed (whole)
};

// Lists the directory once and fills the presence table. A directory that
// is missing or cannot be listed is an error, not an empty directory.
// Throws std::bad_alloc when the table cannot grow.
DirectoryScan scanMessageDir(MessageBase& base);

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

// The message in hand, from readMessage to writeMessage: its record and text,
// the file it was read from, still open, and the file's bytes as read. A pass
// keeps one and hands it to every read, so that its buffers, once grown to
// the largest message, serve all the others.
struct MessageInHand {
  MessageRecord record;
  MessageText text;

  // Kept for the write. The rewrite goes through the descriptor that was
  // read, so it reaches the very file read even if another was renamed onto
  // its name meanwhile; the bytes read are what goes back should a write
  // fail part-way.
  RewritableFile file;
  std::unique_ptr<char[]> original;
  std::size_t originalCapacity = 0;
  std::size_t originalSize = 0;
  std::string path;
  off_t fileSizeLimit = gate::fileSizeLimit();
  // A dry run's: files are opened for reading only and never written.
  bool lookOnly = false;
};

// Reads message `number` into `message`: header into its record, text
// (trimmed, with room behind to grow) into its text, and keeps the file open
// for writeMessage. False, with the file closed and left as it was, when the
// message is absent, does not open, is 190 bytes or shorter, its body exceeds
// maxsize, or a read fails.
bool readMessage(const MessageBase& base, int number, MessageInHand& message);

// Closes the file of a message that is not to be written back.
void letGo(MessageInHand& message);

enum class WriteStatus {
  written,
  markedReadOnly,  // its mode grants write to nobody: the sysop's mark, not a failure
  notOpened,       // nothing was read (gone, or no regular file): nothing to write to
  failed,          // refused (EACCES, EPERM, EROFS) or the write failed; the file is as it was
};

struct WriteResult {
  WriteStatus status = WriteStatus::notOpened;
  int error = 0;  // errno of a failed write or a refused open
  explicit operator bool() const { return status == WriteStatus::written; }
};

// Writes the record's header, the text and its NUL over the start of the file
// the message was read from, and closes it. The file is never truncated: a
// shorter text leaves old bytes behind its NUL. Either the image lands whole
// or the file stays byte-identical (see rewriteInPlace). A file whose mode
// grants write to nobody is never written; one the system let be opened for
// reading only is a failed write.
WriteResult writeMessage(MessageInHand& message, const RewriteCalls& calls = systemRewriteCalls);

// What writeMessage would do with the message in hand, found without
// writing, and without the file opened for writing (a dry run reads with
// lookOnly): whether it would be written (as far as can be told: a full disk
// is not foreseen), and if so whether a byte of the file would change.
// Closes the file.
struct WritePreview {
  WriteResult result;
  bool changesFile = false;
};
WritePreview previewWrite(MessageInHand& message);

// "cannot write <path>: <reason>", for a failed write's warning line.
std::string describeWriteFailure(const MessageBase& base, int number, const WriteResult& result);

}  // namespace gate
