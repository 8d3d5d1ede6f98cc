// The progress text of a pass: one number after another on one console line.
#pragma once

#include <chrono>
#include <cstdio>

namespace gate {

// Progress texts overwrite each other on a terminal. They are flushed at a
// rate a person can read rather than once per message, and not at all when
// standard output is a file or a pipe (the buffer then fills and goes).
class ProgressFlusher {
 public:
  explicit ProgressFlusher(std::FILE* stream);
  // Once per message: inline, as it is all but always a file's or a pipe's.
  void tick() {
    if (terminal_) flushIfDue();
  }

 private:
  void flushIfDue();

  std::FILE* stream_;
  bool terminal_;
  std::chrono::steady_clock::time_point lastFlush_;
};

// Gives standard output a buffer of 64 KiB for the rest of the process, so
// that progress and remap lines reach a file or pipe in few writes. (Asked
// for a size without a buffer, glibc keeps the file's block size, 4 KiB.)
// To be called before anything is written to standard output.
void bufferStandardOutput();

}  // namespace gate
