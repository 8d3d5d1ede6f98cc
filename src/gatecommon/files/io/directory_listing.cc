#include "gatecommon/files/io/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gate {

namespace {

IoResult listEntries(DIR* dir, const std::function<bool(std::string_view)>& wanted,
                     const std::function<void(std::string_view)>& onFile) {
  const int dirFd = ::dirfd(dir);
  IoResult listed;
  for (;;) {
    // readdir tells the end from an error only by errno.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) listed = failed("readdir");
      break;
    }
    const std::string_view name = entry->d_name;
    if (!wanted(name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems do not tell the kind in the listing.
      struct stat info;
      regular = fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) onFile(name);
  }
  ::closedir(dir);
  return listed;
}

}  // namespace

IoResult forEachRegularFile(const std::string& directory, const std::function<bool(std::string_view)>& wanted,
                            const std::function<void(std::string_view)>& onFile) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return failed("opendir");
  return listEntries(dir, wanted, onFile);
}

IoResult forEachRegularFile(int directory, const std::function<bool(std::string_view)>& wanted,
                            const std::function<void(std::string_view)>& onFile) {
  // The listing gets a descriptor of its own to close, on the same open
  // directory; it shares the position, which starts from the beginning.
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failed("fcntl");
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const IoResult failure = failed("fdopendir");
    ::close(copy);
    return failure;
  }
  ::rewinddir(dir);
  return listEntries(dir, wanted, onFile);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace gate
