// Zandrel from start to exit status: options, configuration and log, then
// the library's run over the netmail directory (gate::runProgram), which
// reads and writes the messages, with Zandrel's rules deciding about each.
// The remap lines go to the log and the console from here.
#pragma once

#include <string>
#include <vector>

namespace zandrel {

// The arguments behind the program name; returns the exit status.
int runZandrel(const std::vector<std::string>& args);

}  // namespace zandrel
