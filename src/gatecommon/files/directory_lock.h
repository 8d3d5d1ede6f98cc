// One run at a time per directory: an advisory lock on the directory
// itself, so that nothing is created in it.
#pragma once

#include <functional>
#include <string>

#include "gatecommon/files/file_descriptor.h"

namespace gate {

enum class LockStatus {
  locked,     // held until the descriptor closes (at the end of the process at the latest)
  notOpened,  // the directory did not open: failure tells why
  notLocked,  // it opened, but the system refused the lock (a file system without flock)
};

struct DirectoryLock {
  LockStatus status = LockStatus::notOpened;
  FileDescriptor fd;
  IoResult failure;
};

// Opens the directory itself (read-only) and takes an exclusive advisory
// lock (flock) on it. When another process holds the lock, beforeWaiting is
// called once and the lock is waited for.
DirectoryLock lockDirectory(const std::string& directory, const std::function<void()>& beforeWaiting);

}  // namespace gate
