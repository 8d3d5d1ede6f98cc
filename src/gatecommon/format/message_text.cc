#include "gatecommon/format/message_text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace gate {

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
  auto buffer = std::make_unique_for_overwrite<char[]>(headerSize + capacity + 1);
  if (buffer_) std::memcpy(buffer.get(), buffer_.get(), headerSize + size_);
  buffer_ = std::move(buffer);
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
  if (text.size() > count) reserve(size_ - count + text.size());
  if (text.empty() && count == 0) return;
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
  if (!buffer_ || textBytes + roomBehind > capacity_) grow(textBytes + roomBehind);
  return {buffer_.get(), fileSize};
}

void MessageText::formFromRead(std::size_t read, std::size_t length) {
  char* const tail = buffer_.get() + headerSize + length;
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
  std::memcpy(readCopy_.get(), buffer_.get(), readSize_);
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
  return (!headerSaved_ || std::memcmp(headerAsRead_, buffer_.get(), headerSize) == 0) &&
         std::memcmp(tailAsRead_, "\r\n", 3) == 0;
}

std::span<std::uint8_t, headerSize> MessageText::headerRoom() {
  if (!buffer_) grow(0);
  if (readSize_ != 0 && !readCopied_ && !headerSaved_) {
    std::memcpy(headerAsRead_, buffer_.get(), headerSize);
    headerSaved_ = true;
  }
  return std::span<std::uint8_t, headerSize>(reinterpret_cast<std::uint8_t*>(buffer_.get()), headerSize);
}

std::span<const char> MessageText::image() {
  if (!buffer_) grow(0);
  buffer_[headerSize + size_] = '\0';
  return {buffer_.get(), headerSize + size_ + 1};
}

}  // namespace gate
