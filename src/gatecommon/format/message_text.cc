/*
 * Keeps a message text in one growing buffer, behind the header room. Edits end in assign or
 * replace, which make room through reserve and grow; growing moves the buffer, so earlier pointers
 * and views into it die. Edits leave no NUL behind the text: image writes it, and has to be called
 * again after a change.
 */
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
  if (textCapacity > capacity_) grow(textCapacity);
}

void MessageText::grow(std::size_t textCapacity) {
  // At least half as much again, so that small appends seldom copy: capacity 100, asked for 120,
  // becomes 150.
  const std::size_t capacity = std::max(textCapacity, capacity_ + capacity_ / 2);
  auto buffer = std::make_unique_for_overwrite<char[]>(headerSize + capacity + 1);
  if (buffer_) std::memcpy(buffer.get(), buffer_.get(), headerSize + size_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
}

void MessageText::assign(std::string_view text) {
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
  // Growing or moving the tail would spoil bytes taken from this same buffer.
  if (holds(text)) {
    const std::string copy(text);
    replace(position, count, copy);
    return;
  }
  position = std::min(position, size_);
  count = std::min(count, size_ - position);
  if (text.size() > count) reserve(size_ - count + text.size());
  // With no buffer yet, data() is null and must not reach memmove.
  if (text.empty() && count == 0) return;
  char* const at = data() + position;
  // The ranges may overlap. In a 10-byte text, 5 bytes for the 2 at position 3 move the tail from
  // 5 to 8.
  std::memmove(at + text.size(), at + count, size_ - position - count);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  size_ = size_ - count + text.size();
}

std::span<std::uint8_t, headerSize> MessageText::headerRoom() {
  if (!buffer_) grow(0);
  return std::span<std::uint8_t, headerSize>(reinterpret_cast<std::uint8_t*>(buffer_.get()), headerSize);
}

std::span<const char> MessageText::image() {
  if (!buffer_) grow(0);
  // The extra byte behind the capacity takes the NUL even when the text is full.
  buffer_[headerSize + size_] = '\0';
  return {buffer_.get(), headerSize + size_ + 1};
}

}  // namespace gate
