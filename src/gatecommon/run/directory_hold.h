// A run's hold on its message directory: the directory opened once, and
// the run lock taken, waiting a bounded time for another run that holds it.
#pragma once

#include <optional>
#include <string>

#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/files/io/run_lock.h"
#include "gatecommon/run/run_report.h"

namespace gate {

inline constexpr int defaultLockWaitSeconds = 300;

struct HoldRequest {
  std::string directory;
  int waitSeconds = defaultLockWaitSeconds;
  bool keepLock = true;  // false: a run that writes nothing lets go at once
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
DirectoryHold holdDirectory(const HoldRequest& request, const LockSearch& search, RunReport& report);

// "held by process <pid> since <time>" for --check, or std::nullopt when
// nobody holds the directory's lock (or no lock directory is usable).
std::optional<std::string> describeLockHolder(const std::string& directory, const LockSearch& search);

}  // namespace gate
