// One run at a time per message directory, for both programs together.
// The lock is a file in a directory that nobody but trusted users can
// write, named after the message directory's device and inode, and held
// with flock for the whole run: no other user of a shared spool can take
// it, and nothing is created in the spool. The holder writes its process
// id and start time into the file, so that a run that waits can say for
// whom.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

// How long a run waits for another that holds its directory, unless told.
inline constexpr int defaultLockWaitSeconds = 300;

// What stands at a message directory: its device, inode, owner and group.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};
std::optional<DirectoryIdentity> identify(const FileDescriptor& directory);

// Where the lock directory may be: what the environment says, gathered at
// the program's edge, and the system's run-time directories, which a test
// may name elsewhere. The same on every install, whatever its prefix, so
// that root's runs and the spool owner's find one lock.
struct LockSearch {
  std::optional<std::string> lockDirVariable;  // ZANDREL_LOCKDIR
  std::optional<std::string> xdgRuntimeDir;    // XDG_RUNTIME_DIR, for users other than root
  uid_t user = 0;                              // the effective user running the program
  std::string runDirectory = "/run";           // zandrel/ here, when tmpfiles.d made it
  std::string runLockDirectory = "/run/lock";  // else zandrel/ here, made by the first run
};

LockSearch lockSearchFromEnvironment();

// The lock directory in use, or why none is: a directory (not a symbolic
// link) that nobody but its owner can write, owned by root, by the user
// running the program or by the message directory's owner. In turn:
// ZANDREL_LOCKDIR when set; else <run>/zandrel when it exists; else
// <run/lock>/zandrel; and, when that cannot be used, for a user other
// than root, $XDG_RUNTIME_DIR/zandrel. A missing one is made (mode 0755)
// where its parent allows; one root makes for another user's message
// directory is given to that directory's owner and group, whose own runs
// must make their lock files in it.
struct LockDirectory {
  FileDescriptor fd;
  std::string path;
  uid_t owner = 0;
  gid_t group = 0;
  std::string refusal;   // when fd is empty: which directory and why
  bool missing = false;  // when fd is empty: nothing stands at the path, and none was made
  // Without `create`: missing, in a directory that would take it.
  bool wouldBeMade = false;
};
// Without `create`, nothing is made (for --check, which writes nothing).
LockDirectory findLockDirectory(const LockSearch& search, const DirectoryIdentity& messageDirectory,
                                bool create = true);

// Who holds a lock, as the holder wrote it.
struct LockHolder {
  long pid = 0;
  std::time_t since = 0;
};

enum class LockState { locked, held, failed };

struct [[nodiscard]] LockAttempt {
  LockState state = LockState::failed;
  FileDescriptor fd;                 // locked: held until it closes
  std::optional<LockHolder> holder;  // held: who holds it, when the file tells
  IoResult failure;                  // failed: why the file did not open or lock
};

// Opens "<dev>-<ino>.lock" in the lock directory and tries the lock once,
// without waiting. An existing file is used only when it is a regular file
// with one link, owned by root, by the user running the program or by the
// lock directory's owner (else `failure` is notRegularFile, hasOtherLinks or
// foreignOwner), and is looked at before it is opened: never a link
// followed, never a device opened, never a wait. A missing one is made new
// (O_EXCL, mode 0600) and, when root makes it in another user's lock
// directory, given to that user. No other file's owner or contents change.
// Without `create`, a missing lock file fails with ENOENT.
LockAttempt tryRunLock(const LockDirectory& directory, dev_t device, ino_t inode, bool create = true);

// Writes this process's id and start time into the lock file it holds.
void recordLockHolder(const FileDescriptor& lock, long pid, std::time_t since);

}  // namespace gate
