#include "gatecommon/files/io/message_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace gate {
namespace {

int openDirectory(int at, const char* name) {
  return retryInterrupted([&] { return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); });
}

// Whether the entry `name` of the directory `at` is a symbolic link whose
// owner is neither root nor this user.
bool isForeignLink(int at, const char* name) {
  struct stat facts {};
  if (::fstatat(at, name, &facts, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISLNK(facts.st_mode) && facts.st_uid != 0 && facts.st_uid != ::geteuid();
}

}  // namespace

OpenedDirectory openMessageDirectory(const std::string& path, bool refuseForeignLink) {
  OpenedDirectory opened;
  if (!refuseForeignLink) {
    const int fd = openDirectory(AT_FDCWD, path.c_str());
    if (fd < 0) opened.error = errno;
    opened.fd = FileDescriptor(fd);
    return opened;
  }
  // The last component is looked at in its parent, opened once, so that
  // the link looked at is the link followed.
  std::string_view whole = path;
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
  const std::size_t slash = whole.rfind('/');
  const std::string parent(slash == std::string_view::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash));
  std::string_view last = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (last.empty()) last = ".";
  const std::string name(last);
  const int parentFd = openDirectory(AT_FDCWD, parent.c_str());
  if (parentFd < 0) {
    opened.error = errno;
    return opened;
  }
  const FileDescriptor parentDirectory(parentFd);
  if (isForeignLink(parentFd, name.c_str())) {
    opened.foreignLink = true;
    return opened;
  }
  const int fd = openDirectory(parentFd, name.c_str());
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  opened.fd = FileDescriptor(fd);
  // A link put in its place between the look and the open.
  if (isForeignLink(parentFd, name.c_str())) {
    opened.fd.reset();
    opened.foreignLink = true;
  }
  return opened;
}

}  // namespace gate
