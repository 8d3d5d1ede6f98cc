#include "gatecommon/files/io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace gate {

IoResult readToEnd(int fd, std::string& bytes, std::size_t sizeHint) {
  const std::size_t start = bytes.size();
  // A byte more than expected, so that the end shows in the same read.
  std::size_t chunk = std::max<std::size_t>(sizeHint + 1, 4096);
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + chunk);
    const ssize_t n = retryInterrupted([&] { return ::read(fd, bytes.data() + had, chunk); });
    const IoResult result = n < 0 ? failed("read") : IoResult{};
    bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (!result || n == 0) return result;
    // A file that grew beyond the hint is read in ever larger pieces.
    chunk = std::max(chunk, bytes.size() - start);
  }
}

WholeFile readWholeFile(const std::string& path) {
  WholeFile file;
  const int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    file.failure = failed("open");
    const int error = file.failure.error;
    file.status = error == ENOENT || error == ENOTDIR ? ReadStatus::missing : ReadStatus::openFailed;
    return file;
  }
  const FileDescriptor owner(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    file.failure = failed("fstat");
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.status = ReadStatus::notRegular;
    return file;
  }
  file.failure = readToEnd(fd, file.bytes, static_cast<std::size_t>(info.st_size));
  file.status = file.failure ? ReadStatus::read : ReadStatus::readFailed;
  return file;
}

}  // namespace gate
