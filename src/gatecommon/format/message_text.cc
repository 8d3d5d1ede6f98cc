#include "gatecommon/format/message_text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace gate {
namespace {

// Room in front of the header for the lines the rules put in front of a
// text (the rules add at most 1023 bytes to a text). Without it, each line
// put in front moved the whole text behind it: on 15 KB texts, a seventh
// of zandrel's instructions.
constexpr std::size_t frontRoom = 1024;

}  // namespace

MessageText& MessageText::operator=(const MessageText& other) {
  if (this != &other) assign(other.view());
  return *this;
}

void MessageText::reserve(std::size_t textCapacity) {
  keepAsRead();
  if (textCapacity > capacity_) grow(textCapacity);
}

void MessageText::grow(std::size_t textCapacity) {
  const std::size_t capacity = std::max(textCapacity, capacity_ + capacity_ / 2);
  auto buffer = std::make_unique_for_overwrite<char[]>(frontRoom + headerSize + capacity + 1);
  if (buffer_) std::memcpy(buffer.get() + frontRoom, start(), headerSize + size_);
  buffer_ = std::move(buffer);
  front_ = frontRoom;
  capacity_ = capacity;
}

void MessageText::assign(std::string_view text) {
  keepAsRead();
  if (holds(text)) {
    const std::string copy(text);
    assign(copy);
    return;
  }
  reserve(text.size());
  if (!text.empty()) std::memcpy(data(), text.data(), text.size());
  size_ = text.size();
}

void MessageText::insert(std::size_t position, std::string_view text) { replace(position, 0, text); }

void MessageText::replace(std::size_t position, std::size_t count, std::string_view text) {
  keepAsRead();
  if (holds(text)) {
    const std::string copy(text);
    replace(position, count, copy);
    return;
  }
  position = std::min(position, size_);
  count = std::min(count, size_ - position);
  if (text.empty() && count == 0) return;
  // A change nearer the front than the end moves the bytes in front of it
  // (and the header room) instead of those behind it, as far as the room
  // in front allows: most lines go in at the start of a text.
  const std::size_t behind = size_ - position - count;
  const bool grows = text.size() > count;
  if (buffer_ && position < behind && (!grows || text.size() - count <= front_)) {
    char* const from = start();
    if (grows) {
      const std::size_t growth = text.size() - count;
      std::memmove(from - growth, from, headerSize + position);
      front_ -= growth;
      capacity_ += growth;
    } else if (text.size() < count) {
      const std::size_t shrink = count - text.size();
      std::memmove(from + shrink, from, headerSize + position);
      front_ += shrink;
      capacity_ -= shrink;
    }
    if (!text.empty()) std::memcpy(data() + position, text.data(), text.size());
    size_ = size_ - count + text.size();
    return;
  }
  if (text.size() > count) reserve(size_ - count + text.size());
  char* const at = data() + position;
  std::memmove(at + text.size(), at + count, size_ - position - count);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  size_ = size_ - count + text.size();
}

std::span<char> MessageText::fileRoom(std::size_t fileSize, std::size_t roomBehind) {
  readSize_ = 0;
  readCopied_ = false;
  headerSaved_ = false;
  size_ = 0;
  const std::size_t textBytes = fileSize > headerSize ? fileSize - headerSize : 0;
  // What the lines put in front of the last text took goes back behind.
  if (buffer_) {
    capacity_ = capacity_ + front_ - frontRoom;
    front_ = frontRoom;
  }
  if (!buffer_ || textBytes + roomBehind > capacity_) grow(textBytes + roomBehind);
  return {start(), fileSize};
}

void MessageText::formFromRead(std::size_t read, std::size_t length) {
  char* const tail = start() + headerSize + length;
  tailCount_ = std::min<std::size_t>(sizeof tailAsRead_, read - headerSize - length);
  std::memcpy(tailAsRead_, tail, tailCount_);
  tail[0] = '\r';
  tail[1] = '\n';
  size_ = length + 2;
  readSize_ = read;
}

void MessageText::copyAsRead() {
  if (readSize_ > readCopyCapacity_) {
    readCopy_ = std::make_unique_for_overwrite<char[]>(readSize_);
    readCopyCapacity_ = readSize_;
  }
  std::memcpy(readCopy_.get(), start(), readSize_);
  if (headerSaved_) std::memcpy(readCopy_.get(), headerAsRead_, headerSize);
  // The text is as read: CR LF went in behind its trimmed length.
  std::memcpy(readCopy_.get() + headerSize + size_ - 2, tailAsRead_, tailCount_);
  readCopied_ = true;
}

std::span<const char> MessageText::asRead() {
  if (readSize_ == 0) return {};
  keepAsRead();
  return {readCopy_.get(), readSize_};
}

bool MessageText::imageIsAsRead() {
  const std::span<const char> formed = image();
  if (readSize_ < formed.size()) return false;
  if (readCopied_) return std::memcmp(readCopy_.get(), formed.data(), formed.size()) == 0;
  // Unchanged since the read: the text's bytes are the file's own.
  return (!headerSaved_ || std::memcmp(headerAsRead_, start(), headerSize) == 0) &&
         std::memcmp(tailAsRead_, "\r\n", 3) == 0;
}

std::span<std::uint8_t, headerSize> MessageText::headerRoom() {
  if (!buffer_) grow(0);
  if (readSize_ != 0 && !readCopied_ && !headerSaved_) {
    std::memcpy(headerAsRead_, start(), headerSize);
    headerSaved_ = true;
  }
  return std::span<std::uint8_t, headerSize>(reinterpret_cast<std::uint8_t*>(start()), headerSize);
}

std::span<const char> MessageText::image() {
  if (!buffer_) grow(0);
  start()[headerSize + size_] = '\0';
  return {start(), headerSize + size_ + 1};
}

}  // namespace gate
