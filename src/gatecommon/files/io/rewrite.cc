#include "gatecommon/files/io/rewrite.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace gate {

bool onlyWritingRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY || error == EWOULDBLOCK;
}

namespace {

constexpr int messageOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileFacts factsOf(const struct stat& info) {
  return {info.st_dev,    info.st_ino,     info.st_size, info.st_mode,
          info.st_blocks, info.st_blksize, info.st_ctim, info.st_nlink};
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Opens and fstats; what stands at the name must be a regular file.
IoResult openRegular(int directory, const char* name, int access, FileDescriptor& fd, FileFacts& facts) {
  fd.reset();
  const int opened = retryInterrupted([&] { return ::openat(directory, name, access | messageOpenFlags); });
  if (opened < 0) return failed("open");
  FileDescriptor owner(opened);
  struct stat info;
  if (fstat(opened, &info) != 0) return failed("fstat");
  if (!S_ISREG(info.st_mode)) return {notRegularFile, "open"};
  facts = factsOf(info);
  fd = std::move(owner);
  return {};
}

}  // namespace

IoResult openForReading(int directory, const char* name, FileDescriptor& fd, FileFacts& facts) {
  return openRegular(directory, name, O_RDONLY, fd, facts);
}

IoResult openForWriting(int directory, const char* name, const FileFacts& read, FileDescriptor& fd, FileFacts& facts) {
  fd.reset();
  if (read.links > 1) return {hasOtherLinks, "open"};
  IoResult opened = openRegular(directory, name, O_RDWR, fd, facts);
  // A symbolic link (O_NOFOLLOW) or anything but a regular file at the
  // name: not the file read.
  if (opened.error == ELOOP || opened.error == notRegularFile) return {notTheFileRead, "open"};
  if (!opened) return opened;
  // Another file is named as replaced; the file read, linked to meanwhile,
  // for its links; else any change since the read.
  IoResult refusal;
  if (facts.device != read.device || facts.inode != read.inode)
    refusal = {notTheFileRead, "open"};
  else if (facts.links > 1)
    refusal = {hasOtherLinks, "open"};
  else if (facts.size != read.size || !sameTime(facts.changeTime, read.changeTime))
    refusal = {notTheFileRead, "open"};
  if (!refusal) fd.reset();
  return refusal;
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

IoResult rewriteInPlace(int fd, const FileFacts& facts, std::span<const char> image, std::size_t originalSize,
                        const OriginalBytes& original, off_t sizeLimit,
                        const RewriteCalls& calls) {
  const auto imageSize = static_cast<off_t>(image.size());
  const auto oldSize = static_cast<off_t>(originalSize);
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
      if (lengthened) (void)cutTo(fd, oldSize, calls);  // the reservation's failure is the one to tell
      return reserved;
    }
  }
  std::size_t written = 0;
  const IoResult result = writeFromStart(fd, image, calls, written);
  if (result) return {};
  // Undone as far as the disk lets: should writing the old bytes back fail
  // too, nothing more can be done, and the first failure is the one to tell.
  const std::size_t overwritten = std::min(written, originalSize);
  std::size_t restored = 0;
  if (overwritten > 0) (void)writeFromStart(fd, original.bytes().first(overwritten), calls, restored);
  if (lengthened || written > originalSize) (void)cutTo(fd, oldSize, calls);
  return result;
}

}  // namespace gate
