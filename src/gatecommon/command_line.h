// What both programs share at their edges: exit statuses, the banner and
// the long options, the configuration's absence, the console's progress.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gatecommon/config.h"

namespace gate {

namespace exitStatus {
inline constexpr int ok = 0;
inline constexpr int usage = 1;
inline constexpr int noMailDirectory = 3;  // zandrel only
inline constexpr int outOfMemory = 5;
inline constexpr int noConfiguration = 255;
}  // namespace exitStatus

struct ProgramTexts {
  const char* name;        // for warnings: "zandrel", "vossek"
  const char* bannerLine;  // also what --version prints
  const char* usageText;   // also what --help prints
};

// --help and --version, in any case, come before everything else: without
// them "--version" would read as a group of one-letter options.
enum class LongOption { none, help, version };
LongOption findLongOption(const std::vector<std::string>& args);

// Answers --help or --version on standard output and gives the status to
// end with; otherwise writes the banner to standard error and gives nothing.
std::optional<int> startProgram(const ProgramTexts& texts, const std::vector<std::string>& args);

// The configuration, or nothing after saying on standard error that there
// is none.
std::optional<GatewayConfig> readConfigOrComplain();

// Runs the program; when memory runs out anywhere but in reading a message
// text, writes the program's message on standard error and gives status 5.
int runUntilOutOfMemory(const std::function<int()>& program, const char* outOfMemoryMessage);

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
