// Running out of memory ends a run the same way in both programs.
#pragma once

#include <functional>

namespace gate {

// Runs the program and returns its status; when memory runs out anywhere but
// in reading a message text, writes the program's message on standard error
// and returns status 5.
int runUntilOutOfMemory(const std::function<int()>& program, const char* outOfMemoryMessage);

}  // namespace gate
