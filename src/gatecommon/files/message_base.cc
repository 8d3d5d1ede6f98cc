#include "gatecommon/files/message_base.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#include "gatecommon/files/io/directory_listing.h"
#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/files/io/message_directory.h"
#include "gatecommon/files/io/path_status.h"
#include "gatecommon/files/io/rewrite.h"
#include "gatecommon/format/ascii.h"

namespace gate {
namespace {

constexpr std::string_view extension = ".msg";
// In fileSpelling: no plain name for the number was listed.
constexpr std::uint8_t noPlainName = 0xFF;

// The letters compared by hand: the listing asks this of every entry of
// the directory.
bool hasMessageExtension(std::string_view name) {
  if (name.size() <= extension.size()) return false;
  const char* const ext = name.data() + name.size() - extension.size();
  constexpr char toSmall = 0x20;  // a capital ASCII letter and its small one differ in this bit only
  return ext[0] == '.' && (ext[1] | toSmall) == 'm' && (ext[2] | toSmall) == 's' && (ext[3] | toSmall) == 'g';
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

// What the sign and digits at the start of a file name say: the message
// number the name stands for, 0 when they make none from 1 to
// maxMessageNumber (no digits read as 0); and where the digits end, for the
// scan's look at the rest of the name.
struct LeadingNumber {
  int number = 0;
  bool sign = false;
  std::size_t digitsEnd = 0;
};

LeadingNumber leadingNumber(std::string_view name) {
  LeadingNumber read;
  std::size_t i = 0;
  bool negative = false;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) {
    read.sign = true;
    negative = name[i++] == '-';
  }
  long value = 0;
  for (; i < name.size(); ++i) {
    // One comparison per byte: below '0' wraps around to a large value.
    const unsigned digit = static_cast<unsigned char>(name[i]) - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
    if (value > maxMessageNumber) return read;
  }
  read.digitsEnd = i;
  if (!negative) read.number = static_cast<int>(value);
  return read;
}

// Digits without a sign or leading zero, then the extension: the only name
// that the message number is read and written through. Of a name with the
// extension whose leading number is a message number.
bool isPlainName(std::string_view name, const LeadingNumber& read) {
  return !read.sign && name[0] != '0' && read.digitsEnd == name.size() - extension.size();
}

// The extension in each spelling, indexed as spellingOf gives it.
constexpr std::array<std::array<char, 4>, 8> extensionSpellings{{
    {'.', 'm', 's', 'g'},
    {'.', 'M', 's', 'g'},
    {'.', 'm', 'S', 'g'},
    {'.', 'M', 'S', 'g'},
    {'.', 'm', 's', 'G'},
    {'.', 'M', 's', 'G'},
    {'.', 'm', 'S', 'G'},
    {'.', 'M', 'S', 'G'},
}};

bool grantsWrite(mode_t mode) { return (mode & 0222) != 0; }

}  // namespace

DirectoryScan scanMessageDir(MessageBase& base) {
  base.presenceTable.assign(2, 0);
  base.fileSpelling.assign(2, noPlainName);
  base.firstNumber = 0;
  base.highestNumber = 0;
  if (base.directoryFd < 0) {
    OpenedDirectory opened = openMessageDirectory(base.messageDirectory);
    if (opened.fd.get() < 0) return {0, opened.failure};
    base.ownDirectory = std::move(opened.fd);
    base.directoryFd = base.ownDirectory.get();
  }
  base.highestNumber = 1;
  int count = 0;
  RegularFileListing listing(base.directoryFd);
  while (const std::optional<std::string_view> name = listing.next(hasMessageExtension)) {
    const LeadingNumber read = leadingNumber(*name);
    if (read.number == 0) continue;
    ++count;
    const int n = read.number;
    if (n > base.highestNumber) {
      base.presenceTable.resize(static_cast<std::size_t>(n) + 1, 0);
      base.fileSpelling.resize(static_cast<std::size_t>(n) + 1, noPlainName);
      base.highestNumber = n;
    }
    base.presenceTable[n] = 1;
    if (!isPlainName(*name, read)) continue;
    const std::uint8_t spelling = spellingOf(*name);
    std::uint8_t& chosen = base.fileSpelling[n];
    if (chosen == noPlainName || preference(spelling) < preference(chosen)) chosen = spelling;
  }
  const IoResult listed = listing.failure();
  base.firstNumber = 1;
  while (base.firstNumber < base.highestNumber && !base.presenceTable[base.firstNumber]) ++base.firstNumber;
  if (count == 0) {
    base.firstNumber = 0;
    base.highestNumber = 0;
  }
  return {count, listed};
}

bool isPresent(const MessageBase& base, int number) {
  return number > 0 && number < static_cast<int>(base.presenceTable.size()) && base.presenceTable[number];
}

namespace {

// The name of message `number` into `name`, with its NUL: its digits, then
// the extension in the spelling the scan chose. Whether the scan found that
// name; when not, `name` holds the digits alone. `digits` is their count.
bool formMessageName(const MessageBase& base, int number, char (&name)[16], std::size_t& digits) {
  // Room for any int's digits and sign, the extension and the NUL.
  static_assert(sizeof name >= 11 + extension.size() + 1);
  char* end = std::to_chars(name, name + 11, number).ptr;
  digits = static_cast<std::size_t>(end - name);
  const bool named = isPresent(base, number) && base.fileSpelling[number] != noPlainName;
  if (named) {
    std::memcpy(end, extensionSpellings[base.fileSpelling[number]].data(), extension.size());
    end += extension.size();
  }
  *end = '\0';
  return named;
}

// The directory's name and the file's.
void formPath(std::string_view directory, const char* name, std::string& path) {
  path.assign(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// Whether anything but a regular file stands at the name now (checked
// only after an open failed).
bool otherThanRegularFileAt(int directory, const char* name) {
  const PathStatus status = inspectPathAt(directory, name);
  return status.kind != PathStatus::Kind::missing && status.kind != PathStatus::Kind::failed &&
         status.kind != PathStatus::Kind::regularFile;
}

// The file's bytes as read, which the text keeps (see MessageText::asRead).
class TextAsRead final : public OriginalBytes {
 public:
  explicit TextAsRead(MessageText& text) : text_(text) {}
  std::span<const char> bytes() const override { return text_.asRead(); }

 private:
  MessageText& text_;
};

// Room behind a text for the lines the rules add: they lengthen a text by
// at most 1023 bytes, and never need to grow the buffer for it.
constexpr std::size_t textRoom = 1026;

}  // namespace

std::optional<std::string> messagePath(const MessageBase& base, int number) {
  char name[16];
  std::size_t digits;
  if (!formMessageName(base, number, name, digits)) return std::nullopt;
  std::string path;
  formPath(base.messageDirectory, name, path);
  return path;
}

std::size_t trimmedLength(std::string_view body) {
  std::size_t keep = std::min(body.find('\0'), body.size());
  while (keep > 1 && isWhiteSpace(body[keep - 1])) --keep;
  return keep;
}

void trimText(MessageText& text) {
  text.erase(trimmedLength(text));
  text.append("\r\n");
}

const std::string& MessageInHand::path() const {
  if (!pathFormed_ && directory_ != nullptr) formPath(*directory_, name_, path_);
  pathFormed_ = true;
  return path_;
}

void letGo(MessageInHand& message) { message.inHand_ = false; }

ReadResult readMessageFile(const MessageBase& base, int number, MessageInHand& message, const IoCalls& calls) {
  letGo(message);
  // The walk goes on behind this number, whatever the read gives.
  message.record_.number = static_cast<std::int16_t>(number);
  constexpr ReadResult passedOver{MessageReadStatus::passedOver, {}};
  message.directory_ = &base.messageDirectory;
  message.pathFormed_ = false;
  std::size_t digits;
  const bool named = formMessageName(base, number, message.name_, digits);
  message.digitCount_ = static_cast<std::uint8_t>(digits);
  if (!named) return passedOver;
  message.directoryFd_ = base.directoryFd;
  FileDescriptor fd;
  if (const IoResult opened = openForReading(base.directoryFd, message.name_, fd, message.facts_); !opened) {
    // Gone since the scan, or a link, FIFO, directory or device put in its
    // place: what the scan itself passes over.
    if (opened.error == ENOENT || opened.error == ELOOP || opened.error == notRegularFile ||
        otherThanRegularFileAt(base.directoryFd, message.name_))
      return passedOver;
    return {MessageReadStatus::failed, opened};
  }
  const off_t size = message.facts_.size;
  const off_t bodyLength = size - static_cast<off_t>(headerSize);
  if (bodyLength < 1) return {MessageReadStatus::noText, {}};
  const bool overMaxsize = bodyLength > base.maxsize;
  // The buffer only ever grows; what it held is neither kept nor cleared,
  // since the read writes every byte that is used. Of a message over
  // maxsize only the header is read.
  const auto wanted = overMaxsize ? headerSize : static_cast<std::size_t>(size);
  std::span<char> room;
  try {
    room = message.text_.fileRoom(wanted, overMaxsize ? 0 : textRoom);
  } catch (const std::bad_alloc&) {
    return {MessageReadStatus::failed, failed("read", ENOMEM)};
  }
  // Header and body in one plain read (a vectored one costs more here).
  std::size_t got = 0;
  if (const IoResult read = readFully(fd.get(), room, got, calls.read); !read) return {MessageReadStatus::failed, read};
  // A file that shrank since its size was taken reads as what it now holds.
  if (got < headerSize + (overMaxsize ? 0 : 1)) return {MessageReadStatus::noText, {}};
  message.readSize_ = got;
  decodeHeader(std::span<const std::uint8_t, headerSize>(reinterpret_cast<const std::uint8_t*>(room.data()), headerSize),
               message.record_.header);
  if (overMaxsize) return {MessageReadStatus::overMaxsize, {}};
  message.inHand_ = true;
  return {MessageReadStatus::read, {}};
}

std::optional<ReadResult> readNextMessage(const MessageBase& base, MessageInHand& message, const IoCalls& calls) {
  int number = std::max(message.number(), base.firstNumber - 1);
  do {
    if (++number > base.highestNumber) return std::nullopt;
  } while (!base.presenceTable[static_cast<std::size_t>(number)]);
  return readMessageFile(base, number, message, calls);
}

void formText(MessageInHand& message) {
  const MessageText& text = message.text_;
  const std::string_view body(text.data(), message.readSize_ - headerSize);
  message.text_.formFromRead(message.readSize_, trimmedLength(body));
}

ReadResult readMessage(const MessageBase& base, int number, MessageInHand& message, const IoCalls& calls) {
  const ReadResult read = readMessageFile(base, number, message, calls);
  if (read) formText(message);
  return read;
}

std::string describeReadFailure(const MessageInHand& message, const ReadResult& result) {
  return "cannot read " + message.path() + ": " + result.failure.reason();
}

std::string describeOverMaxsize(const MessageInHand& message, std::int32_t maxsize) {
  return message.path() + " has " + std::to_string(message.bodyLength()) + " bytes of text, over maxsize " +
         std::to_string(maxsize) + "; left as it is";
}

WriteResult writeMessage(MessageInHand& message, const RewriteCalls& calls) {
  if (!message.inHand_) return {};
  letGo(message);
  // The header goes into its room in front of the text: header, text and
  // NUL then make one image in one buffer.
  message.text_.putHeader(message.record_.header);
  if (message.text_.imageIsAsRead()) return {WriteStatus::unchanged, {}};
  // No write bit for anyone marks a message as not to be changed, also for
  // root, and also where the system would refuse writing besides.
  if (!grantsWrite(message.facts_.mode)) return {WriteStatus::markedReadOnly, {}};
  FileDescriptor fd;
  FileFacts facts;
  if (const IoResult opened = openForWriting(message.directoryFd_, message.name_, message.facts_, fd, facts); !opened) {
    if (opened.error == ENOENT) return {};
    if (opened.error == notTheFileRead) return {WriteStatus::changed, {}};
    if (opened.error == hasOtherLinks) return {WriteStatus::otherLinks, {}};
    return {WriteStatus::failed, opened};
  }
  const IoResult rewritten =
      rewriteInPlace(fd.get(), facts, message.text_.image(), message.readSize_, TextAsRead(message.text_), message.fileSizeLimit_, calls);
  if (!rewritten) return {WriteStatus::failed, rewritten};
  if (const IoResult closed = fd.close(); !closed) return {WriteStatus::failed, closed};
  return {WriteStatus::written, {}};
}

WritePreview previewWrite(MessageInHand& message) {
  if (!message.inHand_) return {};
  letGo(message);
  message.text_.putHeader(message.record_.header);
  if (message.text_.imageIsAsRead()) return {{WriteStatus::unchanged, {}}, false};
  if (!grantsWrite(message.facts_.mode)) return {{WriteStatus::markedReadOnly, {}}, false};
  if (message.facts_.links > 1) return {{WriteStatus::otherLinks, {}}, false};
  // Refused as writeMessage's open would be; anything else: gone.
  if (const IoResult writable = checkWritableAt(message.directoryFd_, message.name_); !writable)
    return {onlyWritingRefused(writable.error) ? WriteResult{WriteStatus::failed, writable} : WriteResult{}, false};
  return {{WriteStatus::written, {}}, true};
}

std::string describeWriteFailure(const MessageInHand& message, const WriteResult& result) {
  if (result.status == WriteStatus::changed) return message.path() + " changed during the run; left for the next run";
  if (result.status == WriteStatus::otherLinks) return message.path() + " has other links; left as it is";
  return "cannot write " + message.path() + ": " + result.failure.reason();
}

}  // namespace gate
