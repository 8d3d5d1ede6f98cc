#include "gatecommon/files/io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "gatecommon/files/io/looked_at.h"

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
  // Looked at before it is opened: a directory, FIFO or device (a link to
  // /dev/... planted as zandrel.cfg) is refused without its open.
  LookedAt looked;
  if (const IoResult look = lookAt(AT_FDCWD, path, true, looked); !look) {
    file.failure = look;
    const int error = look.error;
    file.status = error == ENOENT || error == ENOTDIR ? ReadStatus::missing : ReadStatus::openFailed;
    return file;
  }
  if (!S_ISREG(looked.facts.st_mode)) {
    file.status = ReadStatus::notRegular;
    return file;
  }
  FileDescriptor fd;
  if (const IoResult opened = openLookedAt(looked, O_RDONLY | O_NONBLOCK, fd); !opened) {
    file.failure = opened;
    file.status = ReadStatus::openFailed;
    return file;
  }
  file.failure = readToEnd(fd.get(), file.bytes, static_cast<std::size_t>(looked.facts.st_size));
  file.status = file.failure ? ReadStatus::read : ReadStatus::readFailed;
  return file;
}

}  // namespace gate
