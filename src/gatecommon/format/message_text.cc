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
  if (textCapacity > capacity_) grow(textCapacity);
}

void MessageText::grow(std::size_t textCapacity) {
  // The bytes read leave with the old buffer: what is left of them goes
  // aside first.
  keepAsRead();
  const std::size_t capacity = std::max(textCapacity, capacity_ + capacity_ / 2);
  auto buffer = std::make_unique_for_overwrite<char[]>(frontRoom + headerSize + capacity + 1);
  if (buffer_) std::memcpy(buffer.get() + frontRoom, start(), headerSize + size_);
  buffer_ = std::move(buffer);
  front_ = frontRoom;
  capacity_ = capacity;
}

void MessageText::assign(std::string_view text) {
  if (holds(text)) {
    const std::string copy(text);
    assign(copy);
    return;
  }
  reserve(text.size());
  keepTextBytes(0, std::max(size_, text.size()));
  if (!text.empty()) std::memcpy(textBytes(), text.data(), text.size());
  size_ = text.size();
}

void MessageText::insert(std::size_t position, std::string_view text) { replace(position, 0, text); }

void MessageText::replace(std::size_t position, std::size_t count, std::string_view text) {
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
    // What moves, and the new bytes, end where the replaced bytes did; in
    // front they reach no further than the header room did or does.
    const std::ptrdiff_t header = start() - fileStart();
    keepFileBytes(header - static_cast<std::ptrdiff_t>(grows ? text.size() - count : 0),
                  header + static_cast<std::ptrdiff_t>(headerSize + position + count));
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
    if (!text.empty()) std::memcpy(textBytes() + position, text.data(), text.size());
    size_ = size_ - count + text.size();
    return;
  }
  if (text.size() > count) reserve(size_ - count + text.size());
  // From the change to the text's new end.
  keepTextBytes(position, size_ - count + text.size());
  char* const at = textBytes() + position;
  std::memmove(at + text.size(), at + count, size_ - position - count);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  size_ = size_ - count + text.size();
}

std::span<char> MessageText::fileRoom(std::size_t fileSize, std::size_t roomBehind) {
  readSize_ = 0;
  readCopied_ = false;
  keptFront_ = keptFrom_ = keptTo_ = 0;
  brokenLines_.clear();
  keptTabs_.clear();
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
  readSize_ = read;
  readFront_ = front_;
  // Room for the bytes kept aside; touched only where they go.
  if (readCopyCapacity_ < read) {
    readCopy_ = std::make_unique_for_overwrite<char[]>(read);
    readCopyCapacity_ = read;
  }
  readCopied_ = false;
  brokenLines_.clear();
  keptTabs_.clear();
  // CR LF goes behind the text, and the image's NUL behind them.
  keptFront_ = 0;
  keptFrom_ = headerSize + length;
  keptTo_ = std::min(read, keptFrom_ + 3);
  // At most three bytes, most often all three: one copy of a known size
  // (a loop over the members cost ten times the copy).
  const char* const file = fileStart();
  char* const copy = readCopy_.get();
  if (keptTo_ - keptFrom_ == 3)
    std::memcpy(copy + keptFrom_, file + keptFrom_, 3);
  else
    for (std::size_t i = keptFrom_; i < keptTo_; ++i) copy[i] = file[i];
  char* const tail = textBytes() + length;
  tail[0] = '\r';
  tail[1] = '\n';
  size_ = length + 2;
}

void MessageText::keepFileBytes(std::ptrdiff_t from, std::ptrdiff_t to) {
  if (readSize_ == 0 || readCopied_) return;
  const std::size_t first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(from, 0));
  const std::size_t last = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(to, 0, static_cast<std::ptrdiff_t>(readSize_)));
  if (first >= last) return;
  if (first <= keptFront_) {
    if (last <= keptFront_) return;
    if (last < keptFrom_) {
      copyFromFile(keptFront_, last);
      keptFront_ = last;
      return;
    }
    // The two spans meet: one from the file's start on.
    copyFromFile(keptFront_, keptFrom_);
    if (last > keptTo_) copyFromFile(keptTo_, last);
    keptFront_ = keptFrom_ = keptTo_ = std::max(last, keptTo_);
    return;
  }
  if (first <= keptTo_ && last >= keptFrom_) {
    if (first < keptFrom_) {
      copyFromFile(first, keptFrom_);
      keptFrom_ = first;
    }
    if (last > keptTo_) {
      copyFromFile(keptTo_, last);
      keptTo_ = last;
    }
    return;
  }
  // Bytes apart from both spans (a change through data()): all of the file
  // goes aside.
  copyAsRead();
}

void MessageText::copyFromFile(std::size_t from, std::size_t to) {
  if (from >= to) return;
  char* const copy = readCopy_.get();
  std::memcpy(copy + from, fileStart() + from, to - from);
  // A blank a wrap made CR holds the CR in the buffer now. (A span grows
  // over broken lines only where a change follows a wrap: seldom.)
  for (const BrokenLine& line : brokenLines_) {
    const Between wrapped = keptBetween(std::max<std::size_t>(from, line.from), std::min<std::size_t>(to, line.to));
    for (std::size_t i = wrapped.from; i < wrapped.to; ++i)
      if (copy[i] == '\r') copy[i] = ' ';
  }
  const Between copied = keptBetween(from, to);
  for (const std::uint32_t tab : keptTabs_)
    if (tab >= copied.from && tab < copied.to) copy[tab] = '\t';
}

void MessageText::copyAsRead() {
  copyFromFile(keptFront_, keptFrom_);
  copyFromFile(keptTo_, readSize_);
  keptFront_ = keptFrom_ = keptTo_ = readSize_;
  readCopied_ = true;
}

std::span<const char> MessageText::asRead() {
  if (readSize_ == 0) return {};
  keepAsRead();
  return {readCopy_.get(), readSize_};
}

bool MessageText::keptEqual(std::span<const char> formed, std::size_t from, std::size_t to) const {
  to = std::min(to, formed.size());
  if (from >= to) return true;
  // Most often the three bytes behind the text: compared in line, where a
  // call of memcmp costs more than the bytes.
  if (to - from <= 4) {
    for (std::size_t i = from; i < to; ++i)
      if (readCopy_[i] != formed[i]) return false;
    return true;
  }
  return std::memcmp(readCopy_.get() + from, formed.data() + from, to - from) == 0;
}

bool MessageText::imageIsAsRead() {
  const std::span<const char> formed = image();
  if (readSize_ < formed.size()) return false;
  if (readCopied_ || front_ != readFront_) {
    // Lines put in front moved the image against the file. The file's kept
    // front (its header) most often tells already; only then is the file
    // formed whole.
    if (!keptEqual(formed, 0, keptFront_)) return false;
    const std::span<const char> file = asRead();
    return std::memcmp(file.data(), formed.data(), formed.size()) == 0;
  }
  // The image starts where the file did: a byte no change wrote over is the
  // file's own. A line a wrap broke held no CR in the file, so a CR of it
  // between the kept spans differs.
  for (const BrokenLine& line : brokenLines_) {
    const Between wrapped = keptBetween(line.from, std::min<std::size_t>(line.to, formed.size()));
    if (!wrapped.empty() && std::memchr(formed.data() + wrapped.from, '\r', wrapped.to - wrapped.from) != nullptr)
      return false;
  }
  return keptEqual(formed, 0, keptFront_) && keptEqual(formed, keptFrom_, keptTo_);
}

std::size_t MessageText::firstNul() const {
  const char* const text = data();
  if (text == nullptr) return 0;
  const char* const end = text + size_;
  // The bytes of the text as read that no change wrote over: behind the
  // kept front, in front of the kept span behind.
  const char* clean = text;
  const char* cleanEnd = text;
  if (readSize_ != 0 && !readCopied_) {
    clean = std::max(text, fileStart() + std::max(keptFront_, headerSize));
    cleanEnd = std::min(end, fileStart() + keptFrom_);
    if (cleanEnd <= clean) clean = cleanEnd = text;
  }
  const auto nulIn = [](const char* from, const char* to) {
    return from == to ? nullptr : static_cast<const char*>(std::memchr(from, '\0', static_cast<std::size_t>(to - from)));
  };
  const char* nul = nulIn(text, clean);
  if (nul == nullptr) nul = nulIn(cleanEnd, end);
  return static_cast<std::size_t>((nul ? nul : end) - text);
}

std::span<std::uint8_t, headerSize> MessageText::headerRoom() {
  if (!buffer_) grow(0);
  if (readSize_ != 0 && !readCopied_) {
    const std::ptrdiff_t end = start() + headerSize - fileStart();
    // Most often the header is where it was read and nothing in front is
    // kept yet: its bytes go aside in one copy of a known size.
    if (end == static_cast<std::ptrdiff_t>(headerSize) && keptFront_ == 0 && headerSize < keptFrom_) {
      std::memcpy(readCopy_.get(), fileStart(), headerSize);
      keptFront_ = headerSize;
    } else {
      keepFileBytes(0, end);
    }
  }
  return std::span<std::uint8_t, headerSize>(reinterpret_cast<std::uint8_t*>(start()), headerSize);
}

std::span<const char> MessageText::image() {
  if (!buffer_) grow(0);
  keepTextBytes(size_, size_ + 1);
  start()[headerSize + size_] = '\0';
  return {start(), headerSize + size_ + 1};
}

}  // namespace gate
