#include "gatecommon/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gate {

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileDescriptor::close() {
  if (fd_ < 0) return true;
  const int result = ::close(release());
  return result == 0 || errno == EINTR;
}

std::optional<OpenFile> openRegularFile(const std::string& path, bool forWriting) {
  const int flags = (forWriting ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  OpenFile file{FileDescriptor(fd)};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  file.size = info.st_size;
  file.mode = info.st_mode;
  return file;
}

namespace {

// Moves the buffers' starts past `done` bytes; returns the first buffer not yet full.
std::size_t advance(std::span<iovec> buffers, std::size_t first, std::size_t done) {
  while (first < buffers.size() && done >= buffers[first].iov_len) {
    done -= buffers[first].iov_len;
    buffers[first].iov_len = 0;
    ++first;
  }
  if (first < buffers.size()) {
    buffers[first].iov_base = static_cast<char*>(buffers[first].iov_base) + done;
    buffers[first].iov_len -= done;
  }
  return first;
}

}  // namespace

std::optional<std::size_t> readFully(int fd, std::span<iovec> buffers) {
  std::span<iovec> left = buffers;
  std::size_t first = 0;
  std::size_t total = 0;
  while (first < left.size()) {
    const ssize_t n = ::readv(fd, left.data() + first, static_cast<int>(left.size() - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    first = advance(left, first, static_cast<std::size_t>(n));
  }
  return total;
}

bool writeFullyAtStart(int fd, std::span<iovec> buffers) {
  std::span<iovec> left = buffers;
  std::size_t first = advance(left, 0, 0);
  off_t offset = 0;
  while (first < left.size()) {
    const ssize_t n = ::pwritev(fd, left.data() + first, static_cast<int>(left.size() - first), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    offset += n;
    first = advance(left, first, static_cast<std::size_t>(n));
  }
  return true;
}

void forEachRegularFile(const std::string& directory, const std::function<bool(std::string_view)>& wanted,
                        const std::function<void(std::string_view)>& onFile) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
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
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace gate
