// What a real run does with each message of a directory: which files it
// only opens, which it reads, which it rewrites and with how many bytes, and
// what it prints. The raw pass follows a plan to do the same I/O without
// looking at a single text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

enum class Action : std::uint8_t {
  refuse,     // opened and closed: too short or over maxsize
  read,       // read, not written
  readWrite,  // read and rewritten with imageSize bytes at offset 0
};

struct PlanEntry {
  std::int32_t number = 0;
  Action action = Action::refuse;
  std::int32_t imageSize = 0;     // header, text and NUL
  std::int32_t consoleBytes = 0;  // progress and result lines for this message
  std::int32_t logBytes = 0;
};

struct Plan {
  std::vector<PlanEntry> entries;        // ascending numbers
  std::int32_t closingConsoleBytes = 0;  // written after the loop
};

// Native byte order: a plan is made and read on the same machine.
void writePlan(const std::filesystem::path& path, const Plan& plan);
Plan readPlan(const std::filesystem::path& path);

}  // namespace bench
