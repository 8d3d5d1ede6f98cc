/*
 * Takes an exclusive flock on a directory, trying first without blocking so that the caller hears
 * of a wait before it starts.
 */
#include "gatecommon/files/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

namespace gate {

DirectoryLock lockDirectory(const std::string& directory, const std::function<void()>& beforeWaiting) {
  DirectoryLock lock;
  const int fd =
      retryInterrupted([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    lock.failure = failed("open");
    return lock;
  }
  // The result owns the descriptor before the lock is tried, so it comes back open even when flock
  // is refused.
  lock.fd = FileDescriptor(fd);
  int result = retryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
  if (result != 0 && errno == EWOULDBLOCK) {
    beforeWaiting();
    result = retryInterrupted([&] { return ::flock(fd, LOCK_EX); });
  }
  if (result == 0) {
    lock.status = LockStatus::locked;
  } else {
    lock.status = LockStatus::notLocked;
    lock.failure = failed("flock");
  }
  return lock;
}

}  // namespace gate
