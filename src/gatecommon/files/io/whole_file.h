// Reading a file whole: the configuration, a message for a look at it.
#pragma once

#include <cstddef>
#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

enum class ReadStatus {
  read,        // bytes holds the whole file
  missing,     // nothing of that name (ENOENT, or a path through a non-directory)
  notRegular,  // a directory, FIFO, device or socket
  openFailed,  // it is there but did not open; failure tells why
  readFailed,  // it opened, a read failed: failure tells why, bytes holds what came before
};

struct WholeFile {
  ReadStatus status = ReadStatus::openFailed;
  std::string bytes;
  IoResult failure;
};

// Opens a regular file for reading (following symbolic links: files such as
// the configuration are often links to a shared copy) without blocking, and
// reads it to its end. Anything but a regular file is refused before it is
// opened (see lookAt).
WholeFile readWholeFile(const std::string& path);

// Appends everything from the descriptor up to the end of the file; a read
// error is returned, never taken for the end. `sizeHint` is how much to
// expect (the size fstat gave), so that one read usually does.
IoResult readToEnd(int fd, std::string& bytes, std::size_t sizeHint = 0);

}  // namespace gate
