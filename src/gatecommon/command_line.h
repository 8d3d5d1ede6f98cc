// What both programs share on their command lines and consoles.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace gate {

// --help and --version, in any case, come before everything else: without
// them "--version" would read as a group of one-letter options.
enum class LongOption { none, help, version };
LongOption findLongOption(const std::vector<std::string>& args);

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
