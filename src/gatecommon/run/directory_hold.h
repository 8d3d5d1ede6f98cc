// A run's hold on its message directory: the directory opened once, and
// the run lock taken, waiting a bounded time for another run that holds it.
#pragma once

#include <optional>
#include <string>

#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/files/io/run_lock.h"
#include "gatecommon/run/run_report.h"

namespace gate {

// How a run uses the lock of its directory.
enum class LockUse {
  hold,          // a run: waits for it, then holds it to the end
  waitThenFree,  // a dry run: waits as a run does, then lets go, for it writes nothing
  lookOnly,      // --check: says who holds it, and would a run get it; makes nothing, waits for nothing
};

struct HoldRequest {
  std::string directory;
  int waitSeconds = defaultLockWaitSeconds;
  LockUse lockUse = LockUse::hold;
  bool quiet = false;  // the wait is not told (its end still is)
};

struct DirectoryHold {
  std::optional<int> exitStatus;  // set when the run ends now with it
  FileDescriptor directory;
  FileDescriptor lock;
};

// Opens the directory ("<program>: cannot read directory <dir>: <reason>",
// status 3; see openMessageDirectory for the links refused) and takes its
// lock. A run that finds it held says so once
// ("<program>: waiting for another run on <dir>") and waits up to
// waitSeconds; then "<program>: <dir> is in use by process <pid> since
// <time>; gave up after <n> s", status 6. Without a usable lock directory,
// or when the lock cannot be taken, the run goes on unlocked with a fault.
// A check that only looks says "in use: held by ..." instead of waiting.
DirectoryHold holdDirectory(const HoldRequest& request, const LockSearch& search, RunReport& report);

// "cannot read directory <dir>: <reason>", the words of every refusal of
// a message directory.
std::string cannotReadDirectory(const std::string& directory, const std::string& reason);

}  // namespace gate
