#include "gatecommon/run/progress.h"

#include <unistd.h>

#include <new>

namespace gate {

ProgressFlusher::ProgressFlusher(std::FILE* stream)
    : stream_(stream), terminal_(isatty(fileno(stream)) == 1), lastFlush_(std::chrono::steady_clock::now()) {}

void ProgressFlusher::flushIfDue() {
  constexpr auto interval = std::chrono::milliseconds(100);
  const auto now = std::chrono::steady_clock::now();
  if (now - lastFlush_ < interval) return;
  std::fflush(stream_);
  lastFlush_ = now;
}

void GatheredProgress::setText(std::string_view before, std::string_view after) {
  beforeText_ = before;
  afterText_ = after;
  inBlocks_ = before.size() <= Block::size && after.size() <= Block::size;
  if (!inBlocks_) return;
  std::memcpy(before_.bytes, before.data(), before.size());
  before_.length = before.size();
  std::memcpy(after_.bytes, after.data(), after.size());
  after_.length = after.size();
}

void GatheredProgress::addPieces(std::string_view digits) {
  for (const std::string_view piece : {beforeText_, digits, afterText_}) addText(piece);
}

void GatheredProgress::addText(std::string_view text) {
  if (text.size() > sizeof bytes_ - size_) handOver();
  // Longer than all the room: straight on, behind what was gathered.
  if (text.size() > sizeof bytes_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  std::memcpy(bytes_ + size_, text.data(), text.size());
  size_ += text.size();
}

bool GatheredProgress::handOver() {
  if (size_ == 0) return false;
  // Emptied before the write: telling a failure of it hands over first.
  const std::size_t size = size_;
  size_ = 0;
  std::fwrite(bytes_, 1, size, stdout);
  return true;
}

void bufferStandardOutput() {
  constexpr std::size_t size = 1 << 16;
  // Never freed: standard output is flushed at exit, after the last object
  // of the program is gone. Without memory, stdio picks its own buffer.
  char* const buffer = new (std::nothrow) char[size];
  std::setvbuf(stdout, buffer, _IOFBF, size);
}

}  // namespace gate
