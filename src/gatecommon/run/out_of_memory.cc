/*
 * Runs a program and turns std::bad_alloc into a message and a status, flushing pending standard
 * output before the message.
 */
#include "gatecommon/run/out_of_memory.h"

#include <cstdio>
#include <new>

#include "gatecommon/run/exit_status.h"

namespace gate {

int runUntilOutOfMemory(const std::function<int()>& program, const char* outOfMemoryMessage) {
  try {
    return program();
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs(outOfMemoryMessage, stderr);
    return exitStatus::outOfMemory;
  }
}

}  // namespace gate
