#include "gatecommon/files/rewrite.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace gate {

bool onlyWritingRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY || error == EWOULDBLOCK;
}

IoResult openForRewrite(const std::string& path, RewritableFile& file, bool forWriting) {
  file.fd.reset();
  file.writable = {};
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const auto openAs = [&](int access) {
    return retryInterrupted([&] { return ::open(path.c_str(), access | flags); });
  };
  int fd = openAs(forWriting ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    const IoResult refusal = failed("open");
    if (!onlyWritingRefused(refusal.error)) return refusal;
    fd = openAs(O_RDONLY);
    if (fd < 0) return failed("open");
    file.writable = refusal;
  }
  file.fd = FileDescriptor(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const IoResult failure = failed("fstat");
    file.fd.reset();
    return failure;
  }
  if (!S_ISREG(info.st_mode)) {
    file.fd.reset();
    return {notRegularFile, "open"};
  }
  file.facts = {info.st_size, info.st_mode, info.st_blocks, info.st_blksize};
  return {};
}

namespace {

ssize_t systemPwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  return ::pwrite(fd, bytes, count, offset);
}
int systemFallocate(int fd, off_t offset, off_t length) { return ::posix_fallocate(fd, offset, length); }
int systemFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

}  // namespace

const RewriteCalls systemRewriteCalls{systemPwrite, systemFallocate, systemFtruncate};

off_t fileSizeLimit() {
  constexpr off_t unlimited = std::numeric_limits<off_t>::max();
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(unlimited))
    return unlimited;
  return static_cast<off_t>(limit.rlim_cur);
}

namespace {

off_t roundedToBlocks(off_t bytes, blksize_t blockSize) {
  const off_t block = blockSize > 0 ? blockSize : 512;
  return (bytes + block - 1) / block * block;
}

// Fewer blocks than its length needs: the file has holes (or its file
// system counts in another way, and reserving costs a call but no harm).
bool hasHoles(const FileFacts& facts) {
  return static_cast<off_t>(facts.blocks) * 512 < roundedToBlocks(facts.size, facts.blockSize);
}

// `written` is the byte count that went out, also before a failure.
IoResult writeFromStart(int fd, std::span<const char> bytes, const RewriteCalls& calls, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n = retryInterrupted(
        [&] { return calls.pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written)); });
    if (n <= 0) return failed("pwrite", n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

IoResult reserve(int fd, off_t offset, off_t length, const RewriteCalls& calls) {
  // posix_fallocate returns its error instead of setting errno.
  int error = 0;
  retryInterrupted([&] {
    error = calls.fallocate(fd, offset, length);
    errno = error;
    return error == 0 ? 0 : -1;
  });
  return error == 0 ? IoResult{} : failed("posix_fallocate", error);
}

IoResult cutTo(int fd, off_t length, const RewriteCalls& calls) {
  if (retryInterrupted([&] { return calls.ftruncate(fd, length); }) == 0) return {};
  return failed("ftruncate");
}

}  // namespace

IoResult rewriteInPlace(int fd, const FileFacts& facts, std::span<const char> image, std::span<const char> original,
                        off_t sizeLimit, const RewriteCalls& calls) {
  const auto imageSize = static_cast<off_t>(image.size());
  const auto oldSize = static_cast<off_t>(original.size());
  // Past the limit the write would stop part-way (and raise SIGXFSZ).
  if (imageSize > sizeLimit) return failed("pwrite", EFBIG);

  // Whether the file may now be longer than it was.
  bool lengthened = false;
  const bool holes = hasHoles(facts);
  if (holes || static_cast<off_t>(facts.blocks) * 512 < roundedToBlocks(imageSize, facts.blockSize)) {
    const off_t from = holes ? 0 : std::min(oldSize, imageSize);
    lengthened = imageSize > oldSize;
    if (const IoResult reserved = imageSize > from ? reserve(fd, from, imageSize - from, calls) : IoResult{};
        !reserved) {
      if (lengthened) cutTo(fd, oldSize, calls);
      return reserved;
    }
  }
  std::size_t written = 0;
  const IoResult result = writeFromStart(fd, image, calls, written);
  if (result) return {};
  // Undone as far as the disk lets: should writing the old bytes back fail
  // too, nothing more can be done, and the first failure is the one to tell.
  const std::size_t overwritten = std::min(written, original.size());
  std::size_t restored = 0;
  if (overwritten > 0) writeFromStart(fd, original.first(overwritten), calls, restored);
  if (lengthened || written > original.size()) cutTo(fd, oldSize, calls);
  return result;
}

}  // namespace gate
