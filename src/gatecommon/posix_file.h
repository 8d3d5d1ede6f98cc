// The few POSIX calls the message base needs, in one place: opening without
// following symbolic links, whole reads and writes that survive EINTR and
// short transfers, and listing a directory's regular files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gate {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now and tells whether the close succeeded (it can report a
  // delayed write error on some file systems).
  bool close();

 private:
  int fd_ = -1;
};

struct OpenFile {
  FileDescriptor fd;
  off_t size = 0;
  mode_t mode = 0;
};

// Opens an existing regular file (read-only or write-only, never creating or
// truncating it); std::nullopt when it does not open or is no regular file
// (a symbolic link, FIFO, device or directory in its place). Opening never
// blocks.
std::optional<OpenFile> openRegularFile(const std::string& path, bool forWriting);

// Reads into the buffer until it is full or the file ends; the byte count,
// or std::nullopt on a read error.
std::optional<std::size_t> readFully(int fd, std::span<char> buffer);

// Writes all of the bytes at offset 0; false with errno set on failure.
bool writeFullyAtStart(int fd, std::span<const char> bytes);

// Calls onFile for every regular file (not a symbolic link) in the
// directory whose name passes wanted. A directory that cannot be listed
// lists nothing.
void forEachRegularFile(const std::string& directory, const std::function<bool(std::string_view)>& wanted,
                        const std::function<void(std::string_view)>& onFile);

// "<directory>/<name>", with no doubled separator.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace gate
