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
  void tick();

 private:
  std::FILE* stream_;
  bool terminal_;
  std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace gate
