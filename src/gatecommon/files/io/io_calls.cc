/*
 * Wraps the system's calls in plain functions, gathers them in one table, and syncs through
 * whichever table the caller hands in, retrying after signals and giving an IoResult.
 */
#include "gatecommon/files/io/io_calls.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace gate {
namespace {

ssize_t systemRead(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t systemPwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  return ::pwrite(fd, bytes, count, offset);
}
// Unlike its neighbours, posix_fallocate returns the error number itself and does not set errno.
int systemFallocate(int fd, off_t offset, off_t length) { return ::posix_fallocate(fd, offset, length); }
int systemFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int systemSyncfs(int fd) { return ::syncfs(fd); }
int systemFdatasync(int fd) { return ::fdatasync(fd); }

std::int64_t coarseMonotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // 5 s and 250000000 ns give 5250. The cast comes first so that the product is formed in 64 bits.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Filled in at compile time, so static initialisers elsewhere can use it. The entries are
// positional and must keep the order of the members of IoCalls.
constinit const IoCalls systemIoCalls{systemRead,
                                      {systemPwrite, systemFallocate, systemFtruncate},
                                      systemSyncfs,
                                      systemFdatasync,
                                      coarseMonotonicMilliseconds};

IoResult syncFileSystem(int fd, const IoCalls& calls) {
  // A substitute call must also return a negative result and set errno, since the retry and the
  // failure both read it.
  if (retryInterrupted([&] { return calls.syncfs(fd); }) == 0) return {};
  return failed("syncfs");
}

IoResult syncFileData(int fd, const IoCalls& calls) {
  if (retryInterrupted([&] { return calls.fdatasync(fd); }) == 0) return {};
  return failed("fdatasync");
}

}  // namespace gate
