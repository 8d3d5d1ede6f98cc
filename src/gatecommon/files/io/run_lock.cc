#include "gatecommon/files/io/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace gate {
namespace {

std::string because(const std::string& path, const std::string& reason) { return path + ": " + reason; }

// Opens the directory at `path` (the last component not followed) when it
// may hold the lock; else the reason it may not.
LockDirectory takeDirectory(const std::string& path, uid_t user, uid_t messageDirectoryOwner, bool create) {
  LockDirectory taken;
  taken.path = path;
  int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0 && errno == ENOENT && create) {
    // Made where its parent allows; one made meanwhile by another run is as good.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      taken.refusal = because(path, std::strerror(errno));
      return taken;
    }
    fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  }
  if (fd < 0) {
    const int error = errno;
    taken.refusal = because(path, error == ELOOP || error == ENOTDIR ? "not a directory" : std::strerror(error));
    if (error == ENOENT && !create) {
      const std::string parent = path.substr(0, path.find_last_of('/') + 1);
      taken.wouldBeMade = ::faccessat(AT_FDCWD, parent.empty() ? "." : parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    return taken;
  }
  FileDescriptor directory(fd);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) {
    taken.refusal = because(path, std::strerror(errno));
    return taken;
  }
  if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    taken.refusal = because(path, "others than its owner may write it");
    return taken;
  }
  if (facts.st_uid != 0 && facts.st_uid != user && facts.st_uid != messageDirectoryOwner) {
    taken.refusal = because(path, "owned by user " + std::to_string(facts.st_uid));
    return taken;
  }
  taken.fd = std::move(directory);
  taken.owner = facts.st_uid;
  taken.group = facts.st_gid;
  return taken;
}

bool isSet(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

LockSearch lockSearchFromEnvironment() {
  LockSearch search;
  if (const char* value = std::getenv("ZANDREL_LOCKDIR")) search.lockDirVariable = value;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) search.xdgRuntimeDir = value;
  search.buildRunDirectory = std::string(ZANDREL_RUNSTATEDIR) + "/zandrel";
  search.user = ::geteuid();
  return search;
}

LockDirectory findLockDirectory(const LockSearch& search, uid_t messageDirectoryOwner, bool create) {
  if (isSet(search.lockDirVariable))
    return takeDirectory(*search.lockDirVariable, search.user, messageDirectoryOwner, create);
  LockDirectory system = takeDirectory(search.buildRunDirectory, search.user, messageDirectoryOwner, create);
  if (system.fd.get() >= 0 || system.wouldBeMade || search.user == 0 || !isSet(search.xdgRuntimeDir)) return system;
  LockDirectory own = takeDirectory(*search.xdgRuntimeDir + "/zandrel", search.user, messageDirectoryOwner, create);
  if (own.fd.get() < 0) own.refusal = system.refusal + "; " + own.refusal;
  return own;
}

namespace {

std::optional<LockHolder> readHolder(int fd) {
  char text[64];
  const ssize_t got = retryInterrupted([&] { return ::pread(fd, text, sizeof text - 1, 0); });
  if (got <= 0) return std::nullopt;
  const char* const end = text + got;
  LockHolder holder;
  auto [afterPid, pidError] = std::from_chars(text, end, holder.pid);
  if (pidError != std::errc() || afterPid == end || *afterPid != ' ') return std::nullopt;
  long long since = 0;
  if (std::from_chars(afterPid + 1, end, since).ec != std::errc()) return std::nullopt;
  holder.since = static_cast<std::time_t>(since);
  return holder;
}

}  // namespace

LockAttempt tryRunLock(const LockDirectory& directory, dev_t device, ino_t inode, bool create) {
  LockAttempt attempt;
  const std::string name = std::to_string(device) + "-" + std::to_string(inode) + ".lock";
  const int fd = retryInterrupted([&] {
    return ::openat(directory.fd.get(), name.c_str(),
                    O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  });
  if (fd < 0) {
    attempt.error = errno;
    return attempt;
  }
  FileDescriptor lock(fd);
  // A lock file root makes in another user's lock directory goes to that
  // user, whose own runs must open it too.
  struct stat facts {};
  if (::fstat(fd, &facts) == 0 && facts.st_uid != directory.owner && ::geteuid() == 0)
    (void)::fchown(fd, directory.owner, directory.group);
  if (retryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    attempt.state = LockState::locked;
    attempt.fd = std::move(lock);
  } else if (errno == EWOULDBLOCK) {
    attempt.state = LockState::held;
    attempt.holder = readHolder(fd);
  } else {
    attempt.error = errno;
  }
  return attempt;
}

void recordLockHolder(const FileDescriptor& lock, long pid, std::time_t since) {
  // A holder that cannot be told costs only the waiting run's words.
  const std::string text = std::to_string(pid) + " " + std::to_string(static_cast<long long>(since)) + "\n";
  if (::ftruncate(lock.get(), 0) != 0) return;
  retryInterrupted([&] { return ::pwrite(lock.get(), text.data(), text.size(), 0); });
}

std::optional<DirectoryIdentity> identify(const FileDescriptor& directory) {
  struct stat facts {};
  if (::fstat(directory.get(), &facts) != 0) return std::nullopt;
  return DirectoryIdentity{facts.st_dev, facts.st_ino, facts.st_uid};
}

}  // namespace gate
