/*
 * Tells what stands at a path and whether the process may use it, without opening it; each answer
 * holds only for the moment of the call.
 */
#include "gatecommon/files/io/path_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gate {

PathStatus inspectPath(const std::string& path) { return inspectPathAt(AT_FDCWD, path.c_str()); }

PathStatus inspectPathAt(int directory, const char* name) {
  using Kind = PathStatus::Kind;
  struct stat info;
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const IoResult failure = failed("lstat");
    // A missing name also carries its ENOENT failure, so a caller that accepts absence must test
    // the kind. Other errors, such as ENOTDIR, give failed.
    return {failure.error == ENOENT ? Kind::missing : Kind::failed, 0, 0, failure};
  }
  const Kind kind = S_ISREG(info.st_mode)   ? Kind::regularFile
                    : S_ISDIR(info.st_mode) ? Kind::directory
                    : S_ISLNK(info.st_mode) ? Kind::symbolicLink
                                            : Kind::other;
  return {kind, info.st_mode, info.st_size, {}};
}

IoResult checkAccessAt(int directory, const char* name, int mode) {
  // AT_EACCESS judges by the effective user and group, as an open does, not the real ones.
  if (::faccessat(directory, name, mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return {};
  return failed("faccessat");
}

IoResult checkWritableAt(int directory, const char* name) { return checkAccessAt(directory, name, W_OK); }

// Follows a symbolic link, unlike checkAccessAt, so the answer is about the link's target.
IoResult checkAccess(const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return {};
  return failed("faccessat");
}

}  // namespace gate
