// The message directory, opened once at the start of a run: the scan,
// every message's open and the lock go through this descriptor, so a
// directory renamed or swapped during the run changes nothing the run does.
#pragma once

#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

struct [[nodiscard]] OpenedDirectory {
  FileDescriptor fd;
  // When fd is empty: why it did not open (EACCES for a foreign link,
  // ENOENT for no name), and which of the two refusals it was.
  IoResult failure;
  bool foreignLink = false;
  bool emptyName = false;
};

// Opens the directory for the run. A path whose last component is a
// symbolic link owned by neither root nor the user running the program is
// refused (foreignLink), as the kernel refuses such links in sticky
// directories: a user of the spool cannot point another user's run at a
// directory of their choice. A link that may be followed leads to a path
// whose last component is held to the same rule. What is opened is what
// was looked at: each last component is taken from its parent once,
// without following it, and opened through what was taken, so no swap of
// links and directories meanwhile can make the run open anything else. An
// empty path names no directory (emptyName), never the current one.
OpenedDirectory openMessageDirectory(const std::string& path);

}  // namespace gate
