// The message directory, opened once at the start of a run: the scan,
// every message's open and the lock go through this descriptor, so a
// directory renamed or swapped during the run changes nothing the run does.
#pragma once

#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

struct OpenedDirectory {
  FileDescriptor fd;
  // When fd is empty: why it did not open, or that it was a foreign link.
  int error = 0;
  bool foreignLink = false;
};

// Opens the directory for the run. With `refuseForeignLink`, a path whose
// last component is a symbolic link owned by neither root nor the user
// running the program is refused (foreignLink), as the kernel refuses such links
// in sticky directories: a user of the spool cannot point another user's
// run at a directory of their choice.
OpenedDirectory openMessageDirectory(const std::string& path, bool refuseForeignLink);

}  // namespace gate
