// Vossek from start to exit status: configuration and arguments, then the
// library's run (gate::runProgram), which reads and
// writes the messages, with Vossek's rule deciding about each.
#pragma once

#include <string>
#include <vector>

namespace vossek {

// The arguments behind the program name: a directory and an optional
// newsgroup name; returns the exit status.
int runVossek(const std::vector<std::string>& args);

}  // namespace vossek
