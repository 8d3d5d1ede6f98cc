/*
 * Walks a directory stream entry by entry and forms paths inside it. Each constructor leaves
 * either an open dir_ or a recorded failure_. nextEntry closes the stream at the end or on an
 * error, so later calls give nullptr.
 */
#include "gatecommon/files/io/directory_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gate {

RegularFileListing::RegularFileListing(int directory) {
  // closedir also closes the descriptor under its stream, so the stream gets a duplicate and the
  // caller's stays open.
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    failure_ = failed("fcntl");
    return;
  }
  dir_ = ::fdopendir(copy);
  if (!dir_) {
    failure_ = failed("fdopendir");
    ::close(copy);
    return;
  }
  // The copy shares the position of the open directory, wherever an
  // earlier listing left it.
  ::rewinddir(dir_);
}

RegularFileListing::RegularFileListing(const std::string& path) : dir_(::opendir(path.c_str())) {
  if (!dir_) failure_ = failed("opendir");
}

RegularFileListing::~RegularFileListing() {
  if (dir_) ::closedir(dir_);
}

const dirent* RegularFileListing::nextEntry() {
  if (!dir_) return nullptr;
  // readdir tells the end from an error only by errno.
  errno = 0;
  const dirent* entry = ::readdir(dir_);
  if (!entry) {
    // Recorded before closedir, which may change errno.
    if (errno != 0) failure_ = failed("readdir");
    ::closedir(dir_);
    dir_ = nullptr;
  }
  return entry;
}

// Needs dir_ open, so it serves only an entry nextEntry has just returned.
bool RegularFileListing::isRegularFileAt(const dirent& entry) const {
  struct stat info;
  return fstatat(::dirfd(dir_), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  // "a" and "b" give "a/b", as do "a/" and "b"; an empty directory gives "b", not "/b".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace gate
