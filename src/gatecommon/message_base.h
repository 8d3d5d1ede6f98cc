// A directory of stored messages: one file per message, named by its number
// and ".msg" in any case. One scan per run lists the directory; then each
// message is read into a record and a text, and written back in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/config.h"
#include "gatecommon/message_header.h"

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

// The text as it was stored: up to the first NUL, trailing white space
// removed (never its first byte), then one CR LF.
void trimText(std::string& text);

// Header into the record, text returned with room reserved to grow;
// std::nullopt when the message is absent, unreadable, 190 bytes or
// shorter, or its body exceeds maxsize. The file is then left as it was.
std::optional<std::string> readMessage(const MessageBase& base, MessageRecord& record, int number);

enum class WriteStatus {
  written,
  markedReadOnly,  // its mode grants write to nobody: the sysop's mark, not a failure
  notOpened,       // gone, or no longer a regular file: nothing to write to
  failed,          // refused (EACCES, EROFS) or the write failed; the file is as it was
};

struct WriteResult {
  WriteStatus status = WriteStatus::notOpened;
  int error = 0;  // errno of a failed write or a refused open
  explicit operator bool() const { return status == WriteStatus::written; }
};

// Writes header, text and its NUL over the start of the existing file. The
// file is never created or truncated: a shorter text leaves old bytes behind
// its NUL. A file whose mode grants write to nobody is never written.
WriteResult writeMessage(const MessageBase& base, const MessageRecord& record, int number, std::string_view text);

// What writeMessage would do, found without writing, and without opening
// the file for writing: whether it would be written (as far as can be told:
// a full disk is not foreseen), and if so whether a byte of the file would
// change. For a dry run.
struct WritePreview {
  WriteResult result;
  bool changesFile = false;
};
WritePreview previewWrite(const MessageBase& base, const MessageRecord& record, int number, std::string_view text);

// "cannot write <path>: <reason>", for a failed write's warning line.
std::string describeWriteFailure(const MessageBase& base, int number, const WriteResult& result);

}  // namespace gate
