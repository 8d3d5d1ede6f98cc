// The ground of the I/O layer: an owned descriptor, the one result every
// call of the layer gives ("done, or failed with this errno in this
// operation"), the retry of calls a signal interrupts, and whole reads and
// writes that survive short transfers.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>

namespace gate {

// Done (error 0), or failed: the errno and the call that gave it.
struct [[nodiscard]] IoResult {
  int error = 0;
  const char* operation = nullptr;  // "open", "read", "write", ...; nullptr when done
  explicit operator bool() const { return error == 0; }
  // What a message line says of the failure: the system's text for the
  // errno, or the text of one of the layer's own refusals below.
  std::string reason() const;
};

// In IoResult::error: no call failed, but what stands at the path is no
// regular file (a symbolic link, directory, FIFO, device or socket), and
// the layer refuses it.
inline constexpr int notRegularFile = -1;
// In IoResult::error: the file opened to be written is not the file that
// was read (replaced, or changed in any way, since).
inline constexpr int notTheFileRead = -2;
// In IoResult::error: the file has other names besides the one opened (a
// hard link); what is written through one is written through all of them.
inline constexpr int hasOtherLinks = -3;
// In IoResult::error: the file belongs to a user the caller does not trust
// with it.
inline constexpr int foreignOwner = -4;

// The failure of `operation`, with the errno it left.
inline IoResult failed(const char* operation, int error = errno) { return {error, operation}; }

// Makes the call again for as long as a signal interrupts it: it fails with
// a negative result and errno EINTR. Returns the last result (errno is left
// as that call set it). Makes no call of its own, so a signal handler may
// use it.
template <typename Call>
auto retryInterrupted(Call&& call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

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
  // Inline: most descriptors a message's read and write hand about are
  // empty by then.
  void reset() {
    if (fd_ >= 0) closeHeld();
  }
  // Closes now and tells whether the close succeeded (it can report a
  // delayed write error on some file systems).
  IoResult close();

 private:
  void closeHeld();

  int fd_ = -1;
};

// Reads into the buffer until it is full or the file ends; `got` is the
// byte count read, also when a read fails.
// `read` is read(2)'s contract, so that a test can make it fail.
using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t count);
IoResult readFully(int fd, std::span<char> buffer, std::size_t& got, ReadCall read = nullptr);

// Writes all of the bytes where the descriptor stands, stopping at the first
// error (a write that takes nothing is EIO); `written` is the byte count
// that went out. Makes no call but write(2), so a signal handler may use it.
IoResult writeAll(int fd, std::span<const char> bytes, std::size_t& written);

// writeAll for a signal handler, which has nowhere to tell a failure.
void writeFromSignalHandler(int fd, std::span<const char> bytes);

}  // namespace gate
