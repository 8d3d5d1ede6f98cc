// A file looked at before it is opened, for files whose kind or owner
// decides whether they may be opened at all (the configuration, the lock
// file). The look holds a descriptor that only names the file (O_PATH): it
// reads nothing, writes nothing, never waits on a FIFO and never runs a
// device's open. What the look accepts is then opened through that
// descriptor, so that what is opened is the very file looked at, whatever
// is renamed onto its name in between.
#pragma once

#include <sys/stat.h>

#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

struct LookedAt {
  FileDescriptor fd;  // O_PATH
  struct stat facts {};
  // Where it was looked at, for a system without /proc (see openLookedAt).
  int directory = -1;
  std::string name;
  bool followedLink = false;
};

// Looks at `name` relative to `directory` (AT_FDCWD or a directory's
// descriptor). A symbolic link as the last component is followed only
// with `followLink`; otherwise the link itself is what is looked at.
IoResult lookAt(int directory, const std::string& name, bool followLink, LookedAt& looked);

// Opens the file looked at with `flags` (O_RDONLY or O_RDWR, and
// O_NONBLOCK and the like; never O_CREAT), through /proc/self/fd. Access
// is decided as for any open. Where /proc is not mounted (a bare chroot),
// the name is opened again and used only when it is still the file looked
// at (notTheFileRead otherwise); only there can something swapped in
// between be opened, though never used.
IoResult openLookedAt(const LookedAt& looked, int flags, FileDescriptor& fd);

}  // namespace gate
