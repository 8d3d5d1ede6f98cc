#include "gatecommon/files/io/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "gatecommon/files/io/looked_at.h"

namespace gate {
namespace {

std::string because(const std::string& path, const std::string& reason) { return path + ": " + reason; }

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A path as the directory it names an entry of and that entry's name.
// Trailing slashes are dropped; "/" is the entry "." of "/".
struct PathParts {
  std::string parent;
  std::string name;
};
PathParts splitPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return {"/", "."};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Gives the directory root has just made to the owner and group of the
// message directory it is for; on failure it is taken away again, so that
// the owner's next run can make its own. The errno of the failure, or 0.
int giveAway(int parent, const std::string& name, int fd, const struct stat& made,
             const DirectoryIdentity& messageDirectory) {
  if (::fchown(fd, messageDirectory.owner, messageDirectory.group) == 0) return 0;
  const int error = errno;
  struct stat there {};
  if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == made.st_dev &&
      there.st_ino == made.st_ino)
    (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  return error;
}

// Opens the directory at `path` (the last component not followed) when it
// may hold the lock; else the reason it may not. With `create`, a missing
// one is made; what a run made is opened through the same parent, so that
// it is what is checked and given away.
LockDirectory takeDirectory(const std::string& path, uid_t user, const DirectoryIdentity& messageDirectory,
                            bool create) {
  LockDirectory taken;
  taken.path = path;
  const PathParts parts = splitPath(path);
  const FileDescriptor parent(
      retryInterrupted([&] { return ::open(parts.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (parent.get() < 0) {
    taken.missing = errno == ENOENT;
    taken.refusal = because(path, std::strerror(errno));
    return taken;
  }
  const auto openIt = [&] { return ::openat(parent.get(), parts.name.c_str(), directoryFlags); };
  int fd = retryInterrupted(openIt);
  bool made = false;
  if (fd < 0 && errno == ENOENT && create) {
    // Made where its parent allows; one made meanwhile by another run is as good.
    made = ::mkdirat(parent.get(), parts.name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
      taken.missing = errno == ENOENT;
      taken.refusal = because(path, std::strerror(errno));
      return taken;
    }
    fd = retryInterrupted(openIt);
  }
  if (fd < 0) {
    const int error = errno;
    taken.missing = error == ENOENT;
    taken.refusal = because(path, error == ELOOP || error == ENOTDIR ? "not a directory" : std::strerror(error));
    // For a check: the run after it makes a missing one where the parent allows.
    if (error == ENOENT && !create)
      taken.wouldBeMade = ::faccessat(parent.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
    return taken;
  }
  FileDescriptor directory(fd);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) {
    taken.refusal = because(path, std::strerror(errno));
    return taken;
  }
  // Only what this run made is given away: never a directory another
  // process put there.
  if (made && user == 0 && facts.st_uid == 0 && messageDirectory.owner != 0) {
    if (const int error = giveAway(parent.get(), parts.name, fd, facts, messageDirectory); error != 0) {
      taken.refusal = because(
          path, "cannot give it to user " + std::to_string(messageDirectory.owner) + ": " + std::strerror(error));
      return taken;
    }
    facts.st_uid = messageDirectory.owner;
    facts.st_gid = messageDirectory.group;
  }
  if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    taken.refusal = because(path, "others than its owner may write it");
    return taken;
  }
  if (facts.st_uid != 0 && facts.st_uid != user && facts.st_uid != messageDirectory.owner) {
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
  search.user = ::geteuid();
  return search;
}

LockDirectory findLockDirectory(const LockSearch& search, const DirectoryIdentity& messageDirectory, bool create) {
  if (isSet(search.lockDirVariable))
    return takeDirectory(*search.lockDirVariable, search.user, messageDirectory, create);
  // The package's tmpfiles.d entry makes this one at boot; it is never
  // made here. Where nothing made it (no systemd-tmpfiles, a container),
  // the first run makes the other, under the directory every system keeps
  // for locks: either way root's runs and the spool owner's meet in one.
  LockDirectory system = takeDirectory(search.runDirectory + "/zandrel", search.user, messageDirectory, false);
  if (system.missing)
    system = takeDirectory(search.runLockDirectory + "/zandrel", search.user, messageDirectory, create);
  if (system.fd.get() >= 0 || system.wouldBeMade || search.user == 0 || !isSet(search.xdgRuntimeDir)) return system;
  LockDirectory own = takeDirectory(*search.xdgRuntimeDir + "/zandrel", search.user, messageDirectory, create);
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

// Whether an existing file may serve as the lock: a regular file with no
// other name (a hard link to a file elsewhere would have that file's
// contents replaced by the holder's line), owned by root, by this user or
// by the lock directory's owner (who may put anything there, and whose
// runs must share the lock).
IoResult acceptAsLock(const struct stat& facts, const LockDirectory& directory) {
  if (!S_ISREG(facts.st_mode)) return {notRegularFile, "open"};
  if (facts.st_nlink != 1) return {hasOtherLinks, "open"};
  if (facts.st_uid != 0 && facts.st_uid != ::geteuid() && facts.st_uid != directory.owner)
    return {foreignOwner, "open"};
  return {};
}

// The lock file: an existing one as acceptAsLock allows, or (with
// `create`) one made new, never one that stood there before.
IoResult openLockFile(const LockDirectory& directory, const std::string& name, bool create, FileDescriptor& lock) {
  // A file made meanwhile by another run, or removed meanwhile by the lock
  // directory's owner, sends the look round again, a few times at most.
  for (int round = 0; round < 3; ++round) {
    LookedAt looked;
    const IoResult look = lookAt(directory.fd.get(), name, false, looked);
    if (look) {
      if (const IoResult accepted = acceptAsLock(looked.facts, directory); !accepted) return accepted;
      const IoResult opened = openLookedAt(looked, O_RDWR | O_NONBLOCK, lock);
      if (opened.error == ENOENT) continue;
      return opened;
    }
    if (look.error != ENOENT || !create) return look;
    // O_EXCL: made here and now, by this run, and never through a link.
    const int fd = retryInterrupted([&] {
      return ::openat(directory.fd.get(), name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    });
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return failed("open");
    lock = FileDescriptor(fd);
    // A lock file root makes in another user's lock directory goes to that
    // user, whose own runs must open it too. Should that fail, this run
    // still holds the lock, and those runs say that they cannot open it.
    if (::geteuid() == 0 && directory.owner != 0) {
      const int given = ::fchown(fd, directory.owner, directory.group);
      static_cast<void>(given);
    }
    return {};
  }
  return failed("open", EAGAIN);
}

}  // namespace

LockAttempt tryRunLock(const LockDirectory& directory, dev_t device, ino_t inode, bool create) {
  LockAttempt attempt;
  const std::string name = std::to_string(device) + "-" + std::to_string(inode) + ".lock";
  FileDescriptor lock;
  if (const IoResult opened = openLockFile(directory, name, create, lock); !opened) {
    attempt.failure = opened;
    return attempt;
  }
  const int fd = lock.get();
  if (retryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    attempt.state = LockState::locked;
    attempt.fd = std::move(lock);
  } else if (errno == EWOULDBLOCK) {
    attempt.state = LockState::held;
    attempt.holder = readHolder(fd);
  } else {
    attempt.failure = failed("flock");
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
  return DirectoryIdentity{facts.st_dev, facts.st_ino, facts.st_uid, facts.st_gid};
}

}  // namespace gate
