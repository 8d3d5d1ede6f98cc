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
// with and puts back should it fail part-way. A change keeps aside only the
// bytes of the file it writes over, the first time it does: the header and
// what a line put in front moves over, the bytes behind the text an append
// covers, the blanks a wrap makes CRs. The file as a whole is formed only
// when a write fails part-way; copying it for every changed message cost
// more than the rules on a long text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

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

  void clear() { erase(0); }
  // Makes room for `textCapacity` bytes of text, keeping what it holds.
  void reserve(std::size_t textCapacity);
  void assign(std::string_view text);
  void append(std::string_view text) {
    // The common case inline: room enough, and bytes from elsewhere.
    if (text.size() <= capacity_ - size_ && !holds(text)) {
      if (text.empty()) return;
      keepTextBytes(size_, size_ + text.size());
      std::memcpy(textBytes() + size_, text.data(), text.size());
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
  // fileRoom. The `length` bytes hold no NUL: a read ends the text in front
  // of the first.
  void formFromRead(std::size_t read, std::size_t length);
  // The file's bytes as read (formFromRead), formed from the buffer and the
  // bytes kept aside.
  std::span<const char> asRead();
  // Whether image() leaves the file as read as it is: the file starts with
  // it. Where the image starts where the file did, only the bytes a change
  // wrote over can differ, and only they are compared (a blank a wrap made
  // a CR differs at once).
  bool imageIsAsRead();

  // Line wrapping, which changes blanks and tabs to CRs in place and
  // nothing else: the text's bytes, without the copy of the file as read
  // that span() makes. keepTab(at) before each tab it changes, and
  // keepBrokenLine(start, stop) for each line it broke, once done with it.
  std::span<char> bytesToWrap() { return buffer_ ? std::span<char>(textBytes(), size_) : std::span<char>(); }
  // The offset of the text's first NUL, or its size. The text's bytes as
  // read hold none (formFromRead): only what changes wrote is looked at.
  std::size_t firstNul() const;
  // A wrap breaks a line with no CR in it, so each CR in the line once it
  // is broken was a blank or tab of the file: the line alone goes down,
  // not each blank (a wrap changes a hundred thousand on a run of long
  // texts), and only the tabs one by one. Nothing is tested here: only the
  // bytes between the spans kept aside are the file's own, and only they
  // are ever looked at (see keptBetween). A byte there was the file's at
  // the wrap, as the spans only grow until the next read.
  void keepTab(const char* at) { keptTabs_.push_back(static_cast<std::uint32_t>(at - fileStart())); }
  void keepBrokenLine(const char* start, const char* stop) {
    brokenLines_.push_back(
        {static_cast<std::uint32_t>(start - fileStart()), static_cast<std::uint32_t>(stop - fileStart())});
  }

  // The header's place in front of the text.
  std::span<std::uint8_t, headerSize> headerRoom();
  // The header into its room, where the room does not hold it already. A
  // read leaves the file's header there, so that the header of a message
  // no rule changed is neither encoded nor kept aside: the image then
  // leaves it as it was.
  void putHeader(const MessageHeader& header) {
    if (buffer_ && isEncodedAs(header, std::span<const std::uint8_t, headerSize>(
                                           reinterpret_cast<const std::uint8_t*>(start()), headerSize)))
      return;
    encodeHeader(header, headerRoom());
  }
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

  // Before a change the bytes of the file it writes over go aside; for a
  // change that may write anywhere (through data()), all of them.
  void keepAsRead() {
    if (readSize_ != 0 && !readCopied_) copyAsRead();
  }
  void copyAsRead();
  // Bytes [from, to) of the file, as far as it goes, kept aside where they
  // are not yet.
  void keepFileBytes(std::ptrdiff_t from, std::ptrdiff_t to);
  void keepTextBytes(std::size_t from, std::size_t to) {
    if (readSize_ == 0 || readCopied_) return;
    const std::ptrdiff_t text = textBytes() - fileStart();
    const std::ptrdiff_t first = text + static_cast<std::ptrdiff_t>(from);
    const std::ptrdiff_t last = text + static_cast<std::ptrdiff_t>(to);
    // Most writes behind the text land on bytes kept already or past the
    // file's end.
    if ((first >= static_cast<std::ptrdiff_t>(keptFrom_) && last <= static_cast<std::ptrdiff_t>(keptTo_)) ||
        first >= static_cast<std::ptrdiff_t>(readSize_))
      return;
    keepFileBytes(first, last);
  }
  // The file's bytes [from, to) from the buffer into readCopy_, but for the
  // blanks kept already.
  void copyFromFile(std::size_t from, std::size_t to);
  bool keptEqual(std::span<const char> formed, std::size_t from, std::size_t to) const;

  // Where the header room starts: behind room for the lines put in front
  // of the text (see replace).
  char* start() { return buffer_.get() + front_; }
  const char* start() const { return buffer_.get() + front_; }
  // The text's bytes, for the changes that keep aside what they write over.
  char* textBytes() { return start() + headerSize; }
  // Where the file as read started (readFront_).
  const char* fileStart() const { return buffer_.get() + readFront_; }

  // front_ + headerSize + capacity_ + 1 bytes, never set to zero: every
  // byte in use is written before it is read.
  std::unique_ptr<char[]> buffer_;
  std::size_t front_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;

  // The file as read, while formFromRead's bytes are in hand (readSize_ not
  // 0): readSize_ bytes from readFront_, the buffer's own but where a change
  // wrote over them. Those went aside to readCopy_, at their offsets in the
  // file: the bytes [0, keptFront_) (header room and what lines put in front
  // moved over) and [keptFrom_, keptTo_) (from the text's end or a change
  // behind its middle on), and the lines in between a wrap broke
  // (brokenLines_: a CR there was a blank, or a tab where keptTabs_ says
  // so). A change in front grows the first span, one behind the second; the
  // text always ends within or behind the second, so that no change makes
  // a third. Once readCopied_, readCopy_ is the whole file.
  struct BrokenLine {
    std::uint32_t from;
    std::uint32_t to;
  };
  // What of the file's bytes [from, to) lies between the spans kept aside:
  // bytes of the file that only a wrap changed.
  struct Between {
    std::size_t from;
    std::size_t to;
    bool empty() const { return from >= to; }
  };
  Between keptBetween(std::size_t from, std::size_t to) const {
    return {std::max(from, keptFront_), std::min(to, keptFrom_)};
  }
  std::size_t readSize_ = 0;
  std::size_t readFront_ = 0;
  bool readCopied_ = false;
  std::size_t keptFront_ = 0;
  std::size_t keptFrom_ = 0;
  std::size_t keptTo_ = 0;
  std::vector<BrokenLine> brokenLines_;
  std::vector<std::uint32_t> keptTabs_;
  std::unique_ptr<char[]> readCopy_;
  std::size_t readCopyCapacity_ = 0;
};

}  // namespace gate
