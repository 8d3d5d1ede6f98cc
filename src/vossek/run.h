// Vossek from start to exit status: the only place that reads and writes
// message files and the console.
#pragma once

#include <string>
#include <vector>

namespace vossek {

// The arguments behind the program name: a directory and an optional
// newsgroup name; returns the exit status.
int runVossek(const std::vector<std::string>& args);

}  // namespace vossek
