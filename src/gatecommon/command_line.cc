/*
 * Handles the start and end of a run and its progress output. startProgram acts on what
 * findLongOption picks out of the arguments. Nothing here ends the process itself: outcomes go
 * back to the caller as return values.
 */
#include "gatecommon/command_line.h"

#include <unistd.h>

#include <new>

#include "gatecommon/ascii.h"

namespace gate {

namespace {
constexpr const char* authorshipLine = "Free software for FidoNet gateway systems; no warranty.\n";
}  // namespace

LongOption findLongOption(const std::vector<std::string>& args) {
  // The first match in argument order wins: "--version --help" gives version.
  for (const std::string& arg : args) {
    if (equalsIgnoringCase(arg, "--help")) return LongOption::help;
    if (equalsIgnoringCase(arg, "--version")) return LongOption::version;
  }
  return LongOption::none;
}

// Callers must test whether a status is present, not its value, since ok is 0.
std::optional<int> startProgram(const ProgramTexts& texts, const std::vector<std::string>& args) {
  switch (findLongOption(args)) {
    case LongOption::help:
      std::fputs(texts.usageText, stdout);
      return exitStatus::ok;
    case LongOption::version:
      std::fputs(texts.bannerLine, stdout);
      return exitStatus::ok;
    case LongOption::none: break;
  }
  std::fputs(texts.bannerLine, stderr);
  std::fputs(authorshipLine, stderr);
  return std::nullopt;
}

std::optional<GatewayConfig> readConfigOrComplain() {
  std::optional<GatewayConfig> config = readConfig(configSearchFromEnvironment());
  if (!config) std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr);
  return config;
}

int runUntilOutOfMemory(const std::function<int()>& program, const char* outOfMemoryMessage) {
  try {
    return program();
  } catch (const std::bad_alloc&) {
    // Buffered standard output goes out ahead of the message. Exceptions other than bad_alloc pass
    // through to the caller.
    std::fflush(stdout);
    std::fputs(outOfMemoryMessage, stderr);
    return exitStatus::outOfMemory;
  }
}

ProgressFlusher::ProgressFlusher(std::FILE* stream)
    : stream_(stream), terminal_(isatty(fileno(stream)) == 1), lastFlush_(std::chrono::steady_clock::now()) {}

void ProgressFlusher::tick() {
  if (!terminal_) return;
  constexpr auto interval = std::chrono::milliseconds(100);
  const auto now = std::chrono::steady_clock::now();
  // With ticks 40, 90 and 130 ms after construction, only the third flushes, and the next flush is
  // due from 230 ms.
  if (now - lastFlush_ < interval) return;
  std::fflush(stream_);
  lastFlush_ = now;
}

}  // namespace gate
