// Zandrel from start to exit status: the only place that reads and writes
// message files, the log and the console.
#pragma once

#include <string>
#include <vector>

namespace zandrel {

namespace exitStatus {
inline constexpr int ok = 0;
inline constexpr int usage = 1;
inline constexpr int noMailDirectory = 3;
inline constexpr int outOfMemory = 5;
inline constexpr int noConfiguration = 255;
}  // namespace exitStatus

// The arguments behind the program name; returns the exit status.
int runZandrel(const std::vector<std::string>& args);

}  // namespace zandrel
