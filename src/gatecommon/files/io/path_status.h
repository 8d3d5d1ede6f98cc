// Looking at a path without opening or changing anything: what stands
// there, and whether this process may read, write or search it.
#pragma once

#include <sys/types.h>

#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

// What stands at a path, as lstat tells it: a symbolic link is reported as
// one, not followed.
struct PathStatus {
  enum class Kind { missing, regularFile, directory, symbolicLink, other, failed };
  Kind kind = Kind::missing;
  mode_t mode = 0;
  off_t size = 0;
  IoResult failure;  // why lstat failed (missing: ENOENT; failed: any other)
};
PathStatus inspectPath(const std::string& path);
// The same for the entry `name` of the directory open as `directory`.
PathStatus inspectPathAt(int directory, const char* name);

// Whether this process may read (R_OK), write (W_OK) or search (X_OK) the
// path, decided with its effective ids as an open would be; done, or the
// errno (EACCES, EROFS, ENOENT...). Nothing is opened or created.
IoResult checkAccess(const std::string& path, int mode);
// The same for the entry `name` of the directory open as `directory`,
// without following it should it be a symbolic link.
IoResult checkAccessAt(int directory, const char* name, int mode);
// Whether this process may open the entry `name` of `directory` for
// writing (checkAccessAt with W_OK).
IoResult checkWritableAt(int directory, const char* name);

}  // namespace gate
