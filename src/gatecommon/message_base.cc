#include "gatecommon/message_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include "gatecommon/ascii.h"
#include "gatecommon/posix_file.h"

namespace gate {
namespace {

constexpr std::string_view extension = ".msg";
// In fileSpelling: no plain name for the number was listed.
constexpr std::uint8_t noPlainName = 0xFF;

bool hasMessageExtension(std::string_view name) {
  return name.size() > extension.size() && equalsIgnoringCase(name.substr(name.size() - extension.size()), extension);
}

// The case of the three letters of ".msg", one bit each: 1 for a capital.
std::uint8_t spellingOf(std::string_view name) {
  const std::string_view letters = name.substr(name.size() - 3);
  return static_cast<std::uint8_t>((letters[0] == 'M') | (letters[1] == 'S') << 1 | (letters[2] == 'G') << 2);
}

// Several spellings of one name: ".MSG" first, then ".msg", then the first
// other one in byte order (where a capital sorts before its small letter).
int preference(std::uint8_t spelling) {
  if (spelling == 7) return 0;
  if (spelling == 0) return 1;
  // The three capital bits become the spelling's rank in byte order: each is
  // inverted (a capital sorts first) and M's, compared first, weighs most.
  const int byteOrder = ((~spelling & 1) << 2) | (((~spelling >> 1) & 1) << 1) | ((~spelling >> 2) & 1);
  return 2 + byteOrder;
}

// Digits without a sign or leading zero, then the extension: the only name
// that the message number is read and written through.
bool isPlainName(std::string_view name, int number) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  const std::string_view plain(digits, static_cast<std::size_t>(end - digits));
  return name.size() == plain.size() + extension.size() && name.starts_with(plain);
}

// "<n>.msg" in the spelling the scan chose, written into `name`.
std::string_view fileName(int number, std::uint8_t spelling, char (&name)[16]) {
  char* end = std::to_chars(name, name + 8, number).ptr;
  *end++ = '.';
  *end++ = (spelling & 1) ? 'M' : 'm';
  *end++ = (spelling & 2) ? 'S' : 's';
  *end++ = (spelling & 4) ? 'G' : 'g';
  return {name, static_cast<std::size_t>(end - name)};
}

bool grantsWrite(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::optional<int> messageNumberOfName(std::string_view name) {
  std::size_t i = 0;
  bool negative = false;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
  long value = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    value = value * 10 + (name[i] - '0');
    if (value > maxMessageNumber) return std::nullopt;
  }
  if (negative || value == 0) return std::nullopt;
  return static_cast<int>(value);
}

DirectoryScan scanMessageDir(MessageBase& base) {
  base.presenceTable.assign(2, 0);
  base.fileSpelling.assign(2, noPlainName);
  base.highestNumber = 1;
  int count = 0;
  const IoResult listed = forEachRegularFile(base.messageDirectory, hasMessageExtension, [&](std::string_view name) {
    const std::optional<int> number = messageNumberOfName(name);
    if (!number) return;
    ++count;
    const int n = *number;
    if (n > base.highestNumber) {
      base.presenceTable.resize(static_cast<std::size_t>(n) + 1, 0);
      base.fileSpelling.resize(static_cast<std::size_t>(n) + 1, noPlainName);
      base.highestNumber = n;
    }
    base.presenceTable[n] = 1;
    if (!isPlainName(name, n)) return;
    const std::uint8_t spelling = spellingOf(name);
    std::uint8_t& chosen = base.fileSpelling[n];
    if (chosen == noPlainName || preference(spelling) < preference(chosen)) chosen = spelling;
  });
  base.firstNumber = 1;
  while (base.firstNumber < base.highestNumber && !base.presenceTable[base.firstNumber]) ++base.firstNumber;
  if (count == 0) {
    base.firstNumber = 0;
    base.highestNumber = 0;
  }
  return {count, listed.error};
}

bool isPresent(const MessageBase& base, int number) {
  return number > 0 && number < static_cast<int>(base.presenceTable.size()) && base.presenceTable[number];
}

std::optional<std::string> messagePath(const MessageBase& base, int number) {
  if (!isPresent(base, number) || base.fileSpelling[number] == noPlainName) return std::nullopt;
  char name[16];
  return joinPath(base.messageDirectory, fileName(number, base.fileSpelling[number], name));
}

void trimText(std::string& text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  std::size_t keep = text.size();
  while (keep > 1 && isWhiteSpace(text[keep - 1])) --keep;
  text.resize(keep);
  text += "\r\n";
}

std::optional<std::string> readMessage(const MessageBase& base, MessageRecord& record, int number) {
  const std::optional<std::string> path = messagePath(base, number);
  if (!path) return std::nullopt;
  std::optional<OpenFile> file = openRegularFile(*path, false);
  if (!file) return std::nullopt;
  const off_t bodyLength = file->size - static_cast<off_t>(headerSize);
  if (bodyLength < 1 || bodyLength > base.maxsize) return std::nullopt;

  // Header and body come in one plain read into the text's own buffer (a
  // vectored read costs more than moving the body down afterwards), with
  // room behind for the lines the rules add, so that they need no
  // reallocation.
  std::string text;
  try {
    text.reserve(headerSize + static_cast<std::size_t>(bodyLength) + 1026);
    text.resize(headerSize + static_cast<std::size_t>(bodyLength));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const std::optional<std::size_t> got = readFully(file->fd.get(), text);
  if (!got || *got < headerSize) return std::nullopt;
  file->fd.reset();
  HeaderBytes headerBytes;
  std::memcpy(headerBytes.data(), text.data(), headerSize);
  // A file that shrank since its size was taken reads as what it now holds.
  text.resize(*got);
  text.erase(0, headerSize);

  record.number = static_cast<std::int16_t>(number);
  record.header = decodeHeader(headerBytes);
  trimText(text);
  return text;
}

WriteResult writeMessage(const MessageBase& base, const MessageRecord& record, int number, std::string_view text) {
  const std::optional<std::string> path = messagePath(base, number);
  if (!path) return {};
  std::optional<OpenFile> file = openRegularFile(*path, true);
  if (!file) {
    const int error = errno;
    // Gone or no longer a regular file since it was read: nothing to write.
    if (error != EACCES && error != EPERM && error != EROFS && error != ETXTBSY) return {};
    // A refusal: the mark below, seen by a user whom the system holds to
    // it, or a rewrite that failed.
    const std::optional<mode_t> mode = fileMode(*path);
    if (mode && !grantsWrite(*mode)) return {WriteStatus::markedReadOnly};
    return {WriteStatus::failed, error};
  }
  // No write bit for anyone marks a message as not to be changed, also for root.
  if (!grantsWrite(file->mode)) return {WriteStatus::markedReadOnly};

  // Header, text and NUL go out in one plain write: cheaper than a vectored
  // one, even with the copy into one buffer.
  const HeaderBytes headerBytes = encodeHeader(record.header);
  std::string image;
  image.reserve(headerSize + text.size() + 1);
  image.append(reinterpret_cast<const char*>(headerBytes.data()), headerBytes.size());
  image.append(text);
  image.push_back('\0');
  const off_t imageSize = static_cast<off_t>(image.size());
  const off_t oldSize = file->size;
  const int fd = file->fd.get();
  if (imageSize > oldSize) {
    // Reserve the room first, so that a full disk leaves the message as it was.
    if (const int error = reserveRoom(fd, oldSize, imageSize - oldSize); error != 0) {
      // Should this fail too, the message still ends at its old NUL.
      giveBackRoom(fd, oldSize);
      return {WriteStatus::failed, error};
    }
  }
  if (!writeFullyAtStart(fd, image)) {
    const int error = errno;
    if (imageSize > oldSize) giveBackRoom(fd, oldSize);
    return {WriteStatus::failed, error};
  }
  if (!file->fd.close()) return {WriteStatus::failed, errno};
  return {WriteStatus::written};
}

WritePreview previewWrite(const MessageBase& base, const MessageRecord& record, int number, std::string_view text) {
  const std::optional<std::string> path = messagePath(base, number);
  if (!path) return {};
  const PathStatus status = inspectPath(*path);
  if (status.kind != PathStatus::Kind::regularFile) return {};
  if (!grantsWrite(status.mode)) return {{WriteStatus::markedReadOnly}};
  if (const int error = accessError(*path, W_OK); error != 0) {
    // Refused as writeMessage's open would be; anything else: gone.
    if (error != EACCES && error != EPERM && error != EROFS && error != ETXTBSY) return {};
    return {{WriteStatus::failed, error}};
  }

  // The file changes unless it already starts with header, text and NUL.
  const HeaderBytes headerBytes = encodeHeader(record.header);
  const std::size_t imageSize = headerSize + text.size() + 1;
  std::optional<OpenFile> file = openRegularFile(*path, false);
  if (!file) return {{WriteStatus::written}, true};
  std::string stored(std::min(imageSize, static_cast<std::size_t>(file->size)), '\0');
  const std::optional<std::size_t> got = readFully(file->fd.get(), stored);
  const bool same = got && *got == imageSize &&
                    std::equal(headerBytes.begin(), headerBytes.end(), stored.begin(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) &&
                    std::string_view(stored).substr(headerSize, text.size()) == text && stored.back() == '\0';
  return {{WriteStatus::written}, !same};
}

std::string describeWriteFailure(const MessageBase& base, int number, const WriteResult& result) {
  return "cannot write " +
         messagePath(base, number).value_or(joinPath(base.messageDirectory, std::to_string(number) + ".MSG")) + ": " +
         std::strerror(result.error);
}

}  // namespace gate
