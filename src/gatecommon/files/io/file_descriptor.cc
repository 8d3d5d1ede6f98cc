/*
 * Words failures, closes descriptors and moves whole buffers through calls that may transfer only
 * a part. The transfer loops add to the caller's count after each successful call, so it stays
 * right when a later call fails. An interrupted call is repeated at the same offset.
 */
#include "gatecommon/files/io/file_descriptor.h"

#include <unistd.h>

#include <cstring>

namespace gate {

std::string IoResult::reason() const {
  if (error == notRegularFile) return "not a regular file";
  if (error == notTheFileRead) return "changed during the run";
  if (error == hasOtherLinks) return "has other links";
  if (error == foreignOwner) return "owned by another user";
  return std::strerror(error);
}

void FileDescriptor::closeHeld() {
  ::close(fd_);
  fd_ = -1;
}

IoResult FileDescriptor::close() {
  // Holding nothing counts as done. Otherwise release() empties the object before the call, so the
  // destructor cannot close the same number again.
  if (fd_ < 0) return {};
  // Not retried: after EINTR the descriptor is closed all the same.
  if (::close(release()) == 0 || errno == EINTR) return {};
  return failed("close");
}

IoResult readFully(int fd, std::span<char> buffer, std::size_t& got, ReadCall read) {
  if (read == nullptr) read = ::read;
  got = 0;
  while (got < buffer.size()) {
    const ssize_t n = retryInterrupted([&] { return read(fd, buffer.data() + got, buffer.size() - got); });
    if (n < 0) return failed("read");
    // The end of the file is no failure: 4 bytes read into a buffer of 10 give a done result with
    // got at 4.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult writeAll(int fd, std::span<const char> bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n = retryInterrupted([&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
    // A return of 0 sets no errno and, if let through, could repeat without end.
    if (n <= 0) return failed("write", n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void writeFromSignalHandler(int fd, std::span<const char> bytes) {
  std::size_t written;
  (void)writeAll(fd, bytes, written);
}

}  // namespace gate
