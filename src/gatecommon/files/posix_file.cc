#include "gatecommon/files/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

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

namespace {

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path.c_str(), flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Refusals of writing after which the file can still be read (EPERM: a
// file made immutable or append-only).
bool onlyWritingRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY || error == EWOULDBLOCK;
}

}  // namespace

bool openForRewrite(const std::string& path, RewritableFile& file, bool forWriting) {
  file.fd.reset();
  file.readOnlyBecause = 0;
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openRetrying(path, (forWriting ? O_RDWR : O_RDONLY) | flags);
  if (fd < 0) {
    const int refusal = errno;
    if (!onlyWritingRefused(refusal)) return false;
    fd = openRetrying(path, O_RDONLY | flags);
    if (fd < 0) return false;
    file.readOnlyBecause = refusal;
  }
  file.fd = FileDescriptor(fd);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.fd.reset();
    return false;
  }
  file.facts = {info.st_size, info.st_mode, info.st_blocks, info.st_blksize};
  return true;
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

void writeFromSignalHandler(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// ---- Rewriting in place ----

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

struct Written {
  std::size_t count = 0;  // bytes that went out before a failure
  int error = 0;
};

Written writeFromStart(int fd, std::span<const char> bytes, const RewriteCalls& calls) {
  Written written;
  while (written.count < bytes.size()) {
    const ssize_t n =
        calls.pwrite(fd, bytes.data() + written.count, bytes.size() - written.count, static_cast<off_t>(written.count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written.error = n < 0 ? errno : EIO;
      break;
    }
    written.count += static_cast<std::size_t>(n);
  }
  return written;
}

int reserve(int fd, off_t offset, off_t length, const RewriteCalls& calls) {
  int error;
  do error = calls.fallocate(fd, offset, length);
  while (error == EINTR);
  return error;
}

int cutTo(int fd, off_t length, const RewriteCalls& calls) {
  int result;
  do result = calls.ftruncate(fd, length);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

IoResult rewriteInPlace(int fd, const FileFacts& facts, std::span<const char> image, std::span<const char> original,
                        off_t sizeLimit, const RewriteCalls& calls) {
  const auto imageSize = static_cast<off_t>(image.size());
  const auto oldSize = static_cast<off_t>(original.size());
  // Past the limit the write would stop part-way (and raise SIGXFSZ).
  if (imageSize > sizeLimit) return {EFBIG};

  // Whether the file may now be longer than it was.
  bool lengthened = false;
  const bool holes = hasHoles(facts);
  if (holes || static_cast<off_t>(facts.blocks) * 512 < roundedToBlocks(imageSize, facts.blockSize)) {
    const off_t from = holes ? 0 : std::min(oldSize, imageSize);
    lengthened = imageSize > oldSize;
    if (const int error = imageSize > from ? reserve(fd, from, imageSize - from, calls) : 0; error != 0) {
      if (lengthened) cutTo(fd, oldSize, calls);
      return {error};
    }
  }
  const Written written = writeFromStart(fd, image, calls);
  if (written.error == 0) return {};
  // Undone as far as the disk lets: should writing the old bytes back fail
  // too, nothing more can be done, and the first failure is the one to tell.
  const std::size_t overwritten = std::min(written.count, original.size());
  if (overwritten > 0) writeFromStart(fd, original.first(overwritten), calls);
  if (lengthened || written.count > original.size()) cutTo(fd, oldSize, calls);
  return {written.error};
}

// ---- Whole files ----

IoResult readToEnd(int fd, std::string& bytes, std::size_t sizeHint) {
  const std::size_t start = bytes.size();
  // A byte more than expected, so that the end shows in the same read.
  std::size_t chunk = std::max<std::size_t>(sizeHint + 1, 4096);
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + chunk);
    const ssize_t n = ::read(fd, bytes.data() + had, chunk);
    const int error = errno;
    bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (error == EINTR) continue;
      return {error};
    }
    if (n == 0) return {};
    // A file that grew beyond the hint is read in ever larger pieces.
    chunk = std::max(chunk, bytes.size() - start);
  }
}

WholeFile readWholeFile(const std::string& path) {
  WholeFile file;
  const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.error = errno;
    file.status = file.error == ENOENT || file.error == ENOTDIR ? ReadStatus::missing : ReadStatus::openFailed;
    return file;
  }
  const FileDescriptor owner(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    file.error = errno;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.status = ReadStatus::notRegular;
    return file;
  }
  const IoResult result = readToEnd(fd, file.bytes, static_cast<std::size_t>(info.st_size));
  file.status = result ? ReadStatus::read : ReadStatus::readFailed;
  file.error = result.error;
  return file;
}

// ---- The log ----

namespace {

// Lines go out in writes of about this size, as a buffered stream's would.
constexpr std::size_t logBufferSize = 1 << 16;

}  // namespace

std::string FileRefusal::reason() const { return notRegular ? "not a regular file" : std::strerror(error); }

AppendLog::AppendLog(FileDescriptor fd) : fd_(std::move(fd)) { kept_.reserve(logBufferSize); }

AppendLog::~AppendLog() { flush(); }

void AppendLog::addLine(std::string_view line) {
  if (error_ != 0) return;
  if (kept_.size() + line.size() > logBufferSize) writeKept();
  kept_ += line;
}

IoResult AppendLog::flush() {
  if (error_ == 0 && !kept_.empty()) writeKept();
  return {error_};
}

IoResult AppendLog::close() {
  flush();
  if (!fd_.close() && error_ == 0) error_ = errno;
  return {error_};
}

void AppendLog::writeKept() {
  const int fd = fd_.get();
  std::size_t done = 0;
  while (fd >= 0 && done < kept_.size()) {
    const ssize_t n = ::write(fd, kept_.data() + done, kept_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    error_ = n < 0 ? errno : EIO;
    // The disk filled (or the file-size limit was reached) inside a line:
    // what went out of it is cut off again, so that the log ends in a whole
    // line. Only when nothing else was appended behind it meanwhile.
    if (done > 0 && kept_[done - 1] != '\n') {
      const std::size_t lineStart = kept_.rfind('\n', done - 1) + 1;  // 0 when none
      const off_t torn = static_cast<off_t>(done - lineStart);
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      struct stat info;
      if (end >= torn && fstat(fd, &info) == 0 && info.st_size == end) cutTo(fd, end - torn, systemRewriteCalls);
    }
    break;
  }
  kept_.clear();
}

OpenedLog openAppendLog(const std::string& path) {
  constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = openRetrying(path, flags, 0666);
  if (fd < 0) {
    const int error = errno;
    // A symbolic link (ELOOP) or a FIFO without a reader (ENXIO) is better
    // named for what it is.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return {std::nullopt, {0, true}};
    return {std::nullopt, {error, false}};
  }
  FileDescriptor owner(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) return {std::nullopt, {errno, false}};
  if (!S_ISREG(info.st_mode)) return {std::nullopt, {0, true}};
  return {AppendLog(std::move(owner)), {}};
}

IoResult forEachRegularFile(const std::string& directory, const std::function<bool(std::string_view)>& wanted,
                            const std::function<void(std::string_view)>& onFile) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return {errno};
  const int dirFd = ::dirfd(dir);
  IoResult listed;
  for (;;) {
    // readdir tells the end from an error only by errno.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      listed.error = errno;
      break;
    }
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
  return listed;
}

DirectoryLock lockDirectory(const std::string& directory, const std::function<void()>& beforeWaiting) {
  DirectoryLock lock;
  int fd;
  do fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    lock.error = errno;
    return lock;
  }
  lock.fd = FileDescriptor(fd);
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) {
    beforeWaiting();
    do result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
  }
  lock.status = result == 0 ? LockStatus::locked : LockStatus::notLocked;
  lock.error = result == 0 ? 0 : errno;
  return lock;
}

PathStatus inspectPath(const std::string& path) {
  using Kind = PathStatus::Kind;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {Kind::missing, 0, 0, ENOENT};
    return {Kind::failed, 0, 0, errno};
  }
  const Kind kind = S_ISREG(info.st_mode)   ? Kind::regularFile
                    : S_ISDIR(info.st_mode) ? Kind::directory
                    : S_ISLNK(info.st_mode) ? Kind::symbolicLink
                                            : Kind::other;
  return {kind, info.st_mode, info.st_size, 0};
}

int accessError(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

std::optional<FileRefusal> previewAppendLog(const std::string& path) {
  if (path.empty()) return FileRefusal{ENOENT, false};
  const PathStatus status = inspectPath(path);
  switch (status.kind) {
    case PathStatus::Kind::missing: {
      // The first run creates it, if its directory takes a new file.
      const std::size_t slash = path.rfind('/');
      const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      if (const int error = accessError(directory, W_OK | X_OK)) return FileRefusal{error, false};
      return std::nullopt;
    }
    case PathStatus::Kind::regularFile:
      if (const int error = accessError(path, W_OK)) return FileRefusal{error, false};
      return std::nullopt;
    case PathStatus::Kind::failed: return FileRefusal{status.error, false};
    case PathStatus::Kind::directory:
    case PathStatus::Kind::symbolicLink:
    case PathStatus::Kind::other: break;
  }
  return FileRefusal{0, true};
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace gate
