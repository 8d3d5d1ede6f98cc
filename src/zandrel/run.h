// Zandrel from start to exit status: the only place that reads and writes
// message files, the log and the console.
#pragma once

#include <string>
#include <vector>

namespace zandrel {

// The arguments behind the program name; returns the exit status.
int runZandrel(const std::vector<std::string>& args);

}  // namespace zandrel
