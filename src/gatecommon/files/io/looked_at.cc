/*
 * Examines a file through an O_PATH descriptor and later opens that same file for real use. lookAt
 * records the descriptor, the facts and how the file was reached; the caller judges the facts and
 * passes the record to openLookedAt. The directory is kept as a bare number, not owned, so it must
 * still be open if the name is needed again.
 */
#include "gatecommon/files/io/looked_at.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace gate {

IoResult lookAt(int directory, const std::string& name, bool followLink, LookedAt& looked) {
  looked.fd.reset();
  looked.directory = directory;
  looked.name = name;
  looked.followedLink = followLink;
  const int flags = O_PATH | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = retryInterrupted([&] { return ::openat(directory, name.c_str(), flags); });
  if (fd < 0) return failed("open");
  // Owned at once, so a failed fstat closes it. It reaches looked.fd only after the facts are
  // filled in, so a held descriptor always has its facts.
  FileDescriptor owner(fd);
  if (::fstat(fd, &looked.facts) != 0) return failed("fstat");
  looked.fd = std::move(owner);
  return {};
}

IoResult openLookedAt(const LookedAt& looked, int flags, FileDescriptor& fd) {
  fd.reset();
  constexpr int always = O_NOCTTY | O_CLOEXEC;
  // The descriptor's entry in /proc names the file itself, not a path: no
  // rename, link or swap reaches it.
  const std::string self = "/proc/self/fd/" + std::to_string(looked.fd.get());
  int opened = retryInterrupted([&] { return ::open(self.c_str(), flags | always); });
  // ENOENT alone does not prove that /proc is missing, so the directory itself is tested before
  // the name is trusted again.
  if (opened < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // No /proc (a bare chroot): the name again, and the identity checked.
    const int noFollow = looked.followedLink ? 0 : O_NOFOLLOW;
    opened =
        retryInterrupted([&] { return ::openat(looked.directory, looked.name.c_str(), flags | always | noFollow); });
    if (opened >= 0) {
      FileDescriptor again(opened);
      struct stat facts {};
      if (::fstat(opened, &facts) != 0) return failed("fstat");
      // Inode numbers are unique only within a device, so both must match. looked.fd still holds
      // the file, so its number cannot have passed to a new one.
      if (facts.st_dev != looked.facts.st_dev || facts.st_ino != looked.facts.st_ino) return {notTheFileRead, "open"};
      fd = std::move(again);
      return {};
    }
  }
  if (opened < 0) return failed("open");
  fd = FileDescriptor(opened);
  return {};
}

}  // namespace gate
