// The progress text of a pass: one number after another on one console line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace gate {

// Progress texts overwrite each other on a terminal. They are flushed at a
// rate a person can read rather than once per message, and not at all when
// standard output is a file or a pipe (the buffer then fills and goes).
class ProgressFlusher {
 public:
  explicit ProgressFlusher(std::FILE* stream);
  // Whether the stream is a terminal, where progress is shown as it goes.
  bool onTerminal() const { return terminal_; }
  void tick() {
    if (terminal_) flushIfDue();
  }

 private:
  void flushIfDue();

  std::FILE* stream_;
  bool terminal_;
  std::chrono::steady_clock::time_point lastFlush_;
};

// Progress texts gathered on their way to standard output. One message's
// text is a few bytes, and handing each to stdio on its own cost more than
// all the rest of the pass's work on a message no rule takes; they go to
// standard output's buffer together (handOver), when the room here is full
// and before anything else is written to the console.
class GatheredProgress {
 public:
  GatheredProgress() = default;
  GatheredProgress(const GatheredProgress&) = delete;
  GatheredProgress& operator=(const GatheredProgress&) = delete;

  void add(std::string_view text) {
    if (text.size() > sizeof bytes_ - size_) {
      handOver();
      // Longer than all the room: straight on.
      if (text.size() > sizeof bytes_) return (void)std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  // Hands what is gathered to standard output's buffer; whether there was
  // anything.
  bool handOver();

 private:
  char bytes_[4096];
  std::size_t size_ = 0;
};

// Gives standard output a buffer of 64 KiB for the rest of the process, so
// that progress and remap lines reach a file or pipe in few writes. (Asked
// for a size without a buffer, glibc keeps the file's block size, 4 KiB.)
// To be called before anything is written to standard output.
void bufferStandardOutput();

}  // namespace gate
