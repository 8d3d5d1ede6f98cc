/*
 * Wraps opening, whole transfers and directory listing so that interrupted opens, reads and writes
 * are retried and short transfers carried on. A successful open goes straight into an owning
 * FileDescriptor, while the transfer loops borrow a plain descriptor number and never close it.
 */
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
  // Ownership is given up before the close, so the destructor cannot close the same number again
  // after another open has reused it.
  const int result = ::close(release());
  return result == 0 || errno == EINTR;
}

std::optional<OpenFile> openRegularFile(const std::string& path, bool forWriting) {
  // O_NONBLOCK keeps a FIFO with no peer from hanging the open; the fstat below then turns it
  // away.
  const int flags = (forWriting ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  OpenFile file{FileDescriptor(fd)};
  struct stat info;
  // Returning here destroys file, which closes the descriptor.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  file.size = info.st_size;
  file.mode = info.st_mode;
  return file;
}

std::optional<std::size_t> readFully(int fd, std::span<char> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

bool writeFullyAtStart(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The explicit offset ignores the file position: after 100 of 300 bytes, the next call writes
    // 200 at offset 100.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A zero return sets no errno and would loop forever, so it becomes an error.
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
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
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  // An empty directory gets no slash, which would otherwise turn a relative name into one under
  // the root.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace gate
