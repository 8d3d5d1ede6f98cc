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

// Progress texts, and the pass's console lines among them, gathered on
// their way to standard output. One message's text is a few bytes, and
// handing each to stdio on its own cost more than all the rest of the
// pass's work on a message no rule takes; they go to standard output's
// buffer together (handOver), when the room here is full and before
// anything else is written to the console.
class GatheredProgress {
 public:
  GatheredProgress() = default;
  GatheredProgress(const GatheredProgress&) = delete;
  GatheredProgress& operator=(const GatheredProgress&) = delete;

  // The text around every number (printf's format, split at its %d).
  void setText(std::string_view before, std::string_view after);
  // One message's text: its number in decimal (an int's digits and sign
  // at most), in the text around it.
  void addNumber(std::string_view digits) {
    if (!inBlocks_ || digits.size() > mostDigits) return addPieces(digits);
    if (sizeof bytes_ - size_ < mostBytes) handOver();
    char* out = bytes_ + size_;
    // The text around the number in whole blocks, a pair of moves each,
    // where a call of memcpy for a few bytes costs more; only their text's
    // length counts.
    std::memcpy(out, before_.bytes, Block::size);
    out += before_.length;
    copyDigits(digits, out);
    out += digits.size();
    std::memcpy(out, after_.bytes, Block::size);
    out += after_.length;
    size_ = static_cast<std::size_t>(out - bytes_);
  }
  // Any text, such as a line of the pass.
  void addText(std::string_view text);
  // Hands what is gathered to standard output's buffer; whether there was
  // anything.
  bool handOver();

 private:
  // addNumber for a text too long for the blocks.
  void addPieces(std::string_view digits);
  // At most mostDigits bytes, in two moves of a known size that overlap
  // as the count asks: a loop over them cost as much as the rest of a
  // message's progress.
  static void copyDigits(std::string_view digits, char* to) {
    const std::size_t n = digits.size();
    const char* const from = digits.data();
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  }

  struct Block {
    static constexpr std::size_t size = 16;
    char bytes[size] = {};
    std::size_t length = 0;
  };
  static constexpr std::size_t mostDigits = 11;  // any int's, with its sign
  static constexpr std::size_t mostBytes = 2 * Block::size + mostDigits;

  std::string_view beforeText_;
  std::string_view afterText_;
  bool inBlocks_ = true;  // both fit in a block
  Block before_;
  Block after_;
  char bytes_[4096];
  std::size_t size_ = 0;
};

// Gives standard output a buffer of 64 KiB for the rest of the process, so
// that progress and remap lines reach a file or pipe in few writes. (Asked
// for a size without a buffer, glibc keeps the file's block size, 4 KiB.)
// To be called before anything is written to standard output.
void bufferStandardOutput();

}  // namespace gate
