// The text of a message in hand, which the rules read and lengthen. Its
// buffer keeps room for the 190 header bytes in front of the text and a
// byte behind it, so that header, text and NUL go out to the file in one
// write without being copied together; and it is reused from message to
// message, so that once it has grown to the largest text nothing more is
// allocated.
//
// A message file is read straight into the buffer (fileRoom, then
// formFromRead): its header lands in the header room and its body where
// the text starts, so the text is never copied out of the bytes read.
// Those bytes are still the file as read, which a write compares the image
// with and puts back should it fail part-way; the first change to the
// text copies them aside (asRead), and a text no rule changes is never
// copied (a second run meets mostly such texts).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "gatecommon/format/message_header.h"

namespace gate {

class MessageText {
 public:
  MessageText() = default;
  explicit MessageText(std::string_view text) { assign(text); }
  MessageText(const MessageText& other) { assign(other.view()); }
  MessageText& operator=(const MessageText& other);
  MessageText(MessageText&&) noexcept = default;
  MessageText& operator=(MessageText&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Text bytes the buffer holds without growing.
  std::size_t capacity() const { return capacity_; }
  char* data() {
    keepAsRead();
    return buffer_ ? start() + headerSize : nullptr;
  }
  const char* data() const { return buffer_ ? start() + headerSize : nullptr; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }
  // The text's bytes, to be changed in place (line wrapping).
  std::span<char> span() { return {data(), size_}; }

  // What the rules use of std::string, with the same meaning.
  static constexpr std::size_t npos = std::string_view::npos;
  char& operator[](std::size_t i) { return data()[i]; }
  char operator[](std::size_t i) const { return data()[i]; }
  std::size_t find(std::string_view text, std::size_t from = 0) const { return view().find(text, from); }
  std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
  std::size_t rfind(std::string_view text, std::size_t from = npos) const { return view().rfind(text, from); }
  std::size_t find_first_of(std::string_view set, std::size_t from = 0) const {
    return view().find_first_of(set, from);
  }
  std::size_t find_first_of(char c, std::size_t from = 0) const { return view().find_first_of(c, from); }
  std::size_t find_first_not_of(std::string_view set, std::size_t from = 0) const {
    return view().find_first_not_of(set, from);
  }
  std::size_t find_first_not_of(char c, std::size_t from = 0) const { return view().find_first_not_of(c, from); }
  bool starts_with(std::string_view text) const { return view().starts_with(text); }
  bool ends_with(std::string_view text) const { return view().ends_with(text); }

  void clear() {
    keepAsRead();
    size_ = 0;
  }
  // Makes room for `textCapacity` bytes of text, keeping what it holds.
  void reserve(std::size_t textCapacity);
  void assign(std::string_view text);
  void append(std::string_view text) {
    keepAsRead();
    // The common case inline: room enough, and bytes from elsewhere.
    if (text.size() <= capacity_ - size_ && !holds(text)) {
      if (!text.empty()) std::memcpy(data() + size_, text.data(), text.size());
      size_ += text.size();
      return;
    }
    replace(size_, 0, text);
  }
  void append(const char* first, const char* last) {
    append(std::string_view(first, static_cast<std::size_t>(last - first)));
  }
  void insert(std::size_t position, std::string_view text);
  // The `count` bytes from `position` (as far as the text goes) become `text`.
  void replace(std::size_t position, std::size_t count, std::string_view text);
  void erase(std::size_t position, std::size_t count = npos) { replace(position, count, {}); }
  MessageText& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  MessageText& operator+=(char c) {
    append(std::string_view(&c, 1));
    return *this;
  }

  // Room for a file of `fileSize` bytes from the header room's start, and
  // `roomBehind` bytes more; what the buffer held is not kept.
  std::span<char> fileRoom(std::size_t fileSize, std::size_t roomBehind);
  // The first `read` bytes of fileRoom are the file as read; the text
  // becomes the `length` bytes behind the header, then CR LF. The bytes
  // read stay what asRead gives, whatever changes the text, until the next
  // fileRoom.
  void formFromRead(std::size_t read, std::size_t length);
  // The file's bytes as read (formFromRead), copied aside now if nothing
  // has changed the text yet: also once the header is encoded and image()
  // formed, as those bytes are put back in the copy.
  std::span<const char> asRead();
  // Whether image() leaves the file as read as it is: the file starts with
  // it. Of a text unchanged since the read, only the header and the three
  // bytes behind the text (CR LF and NUL) can differ, and only they are
  // compared.
  bool imageIsAsRead();

  // The header's place in front of the text.
  std::span<std::uint8_t, headerSize> headerRoom();
  // Header room, text and a NUL behind it: the image of the message file.
  // Puts the NUL in place.
  std::span<const char> image();

  friend bool operator==(const MessageText& text, std::string_view other) { return text.view() == other; }

 private:
  // Grows to hold at least `textCapacity` bytes of text, keeping the header
  // room and the text.
  void grow(std::size_t textCapacity);
  bool holds(std::string_view text) const {
    if (!buffer_ || text.empty()) return false;
    const std::less_equal<const char*> notAfter;
    return notAfter(buffer_.get(), text.data()) && notAfter(text.data(), start() + headerSize + capacity_);
  }

  // Before the first change to a text read from a file: the bytes read go
  // aside, as they were read.
  void keepAsRead() {
    if (readSize_ != 0 && !readCopied_) copyAsRead();
  }
  void copyAsRead();

  // Where the header room starts: behind room for the lines put in front
  // of the text (see replace).
  char* start() { return buffer_.get() + front_; }
  const char* start() const { return buffer_.get() + front_; }

  // front_ + headerSize + capacity_ + 1 bytes, never set to zero: every
  // byte in use is written before it is read.
  std::unique_ptr<char[]> buffer_;
  std::size_t front_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;

  // The file as read, while formFromRead's bytes are in hand (readSize_ not
  // 0). Until readCopied_ they are the buffer's own, but for the header
  // room once headerRoom was handed out (then headerAsRead_ holds them) and
  // the bytes CR LF and the NUL went over (tailAsRead_, as many as the file
  // had there).
  std::size_t readSize_ = 0;
  bool readCopied_ = false;
  bool headerSaved_ = false;
  std::size_t tailCount_ = 0;
  char tailAsRead_[3] = {};
  char headerAsRead_[headerSize] = {};
  std::unique_ptr<char[]> readCopy_;
  std::size_t readCopyCapacity_ = 0;
};

}  // namespace gate
