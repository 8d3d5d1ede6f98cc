#include "gatecommon/files/io/append_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "gatecommon/files/io/path_status.h"

namespace gate {
namespace {

// Lines go out in writes of about this size, as a buffered stream's would.
constexpr std::size_t logBufferSize = 1 << 16;
// The longest a line is kept before it is written out.
constexpr std::int64_t longestKeptMilliseconds = 1000;

// The directory a file at `path` would be created in.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

AppendLog::AppendLog(FileDescriptor fd, const IoCalls& calls) : fd_(std::move(fd)), calls_(&calls) {
  kept_.reserve(logBufferSize);
}

// Nobody is left to hear of a failure here.
AppendLog::~AppendLog() { (void)flush(); }

void AppendLog::addLine(std::string_view line) {
  if (!failure_) return;
  if (kept_.size() + line.size() > logBufferSize) writeKept();
  if (kept_.empty()) keptSince_ = calls_->coarseMilliseconds();
  kept_ += line;
  writeIfDue();
}

void AppendLog::writeIfDue() {
  if (kept_.empty() || !failure_) return;
  if (calls_->coarseMilliseconds() - keptSince_ >= longestKeptMilliseconds) writeKept();
}

// A failed flush is kept in failure_, which both return.
IoResult AppendLog::sync() {
  (void)flush();
  if (!failure_ || !appended_ || fd_.get() < 0) return failure_;
  appended_ = false;
  if (const IoResult synced = syncFileData(fd_.get(), *calls_); !synced) failure_ = synced;
  return failure_;
}

IoResult AppendLog::flush() {
  if (failure_ && !kept_.empty()) writeKept();
  return failure_;
}

IoResult AppendLog::close() {
  (void)flush();
  if (const IoResult closed = fd_.close(); !closed && failure_) failure_ = closed;
  return failure_;
}

void AppendLog::writeKept() {
  const int fd = fd_.get();
  std::size_t done = 0;
  if (fd >= 0) failure_ = writeAll(fd, kept_, done);
  if (done > 0) appended_ = true;
  // The disk filled (or the file-size limit was reached) inside a line:
  // what went out of it is cut off again, so that the log ends in a whole
  // line. Only when nothing else was appended behind it meanwhile.
  if (!failure_ && done > 0 && kept_[done - 1] != '\n') {
    const std::size_t lineStart = kept_.rfind('\n', done - 1) + 1;  // 0 when none
    const off_t torn = static_cast<off_t>(done - lineStart);
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat info;
    if (end >= torn && fstat(fd, &info) == 0 && info.st_size == end)
      retryInterrupted([&] { return ::ftruncate(fd, end - torn); });
  }
  kept_.clear();
}

LogPlace inspectLogPlace(const std::string& path) {
  using Kind = LogPlace::Kind;
  if (path.empty()) return {Kind::unnamed, failed("open", ENOENT), {}};
  const PathStatus status = inspectPath(path);
  switch (status.kind) {
    case PathStatus::Kind::missing: {
      // The first run creates it, if its directory takes a new file.
      std::string directory = directoryOf(path);
      const IoResult access = checkAccess(directory, W_OK | X_OK);
      return {access ? Kind::creatable : Kind::notCreatable, access, std::move(directory)};
    }
    case PathStatus::Kind::regularFile: {
      const IoResult access = checkAccess(path, W_OK);
      return {access ? Kind::appendable : Kind::notAppendable, access, {}};
    }
    case PathStatus::Kind::symbolicLink: return {Kind::symbolicLink, {notRegularFile, "open"}, {}};
    case PathStatus::Kind::directory:
    case PathStatus::Kind::other: return {Kind::notRegular, {notRegularFile, "open"}, {}};
    case PathStatus::Kind::failed: break;
  }
  return {Kind::failed, status.failure, {}};
}

IoResult previewAppendLog(const std::string& path) { return inspectLogPlace(path).refusal; }

namespace {

constexpr int appendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A log root makes in another user's directory goes to that directory's
// owner and group, mode 0640, whose own runs append to it; a sysop's one run as root
// must not lock them out of it. Made new (O_EXCL) in the directory whose
// owner it is given to, and given on its descriptor: only a file this run
// created changes hands. Nothing (fd -1, no failure) when that is not the
// case here: not root, the directory root's, or the log there already.
struct CreatedLog {
  FileDescriptor fd;
  IoResult failure;
};
CreatedLog createForDirectoryOwner(const std::string& path) {
  CreatedLog created;
  if (::geteuid() != 0) return created;
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return created;
  const FileDescriptor directory(
      retryInterrupted([&] { return ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  struct stat owner {};
  if (directory.get() < 0 || ::fstat(directory.get(), &owner) != 0 || owner.st_uid == 0) return created;
  const int fd =
      retryInterrupted([&] { return ::openat(directory.get(), name.c_str(), appendFlags | O_CREAT | O_EXCL, 0640); });
  if (fd < 0) {
    if (errno != EEXIST) created.failure = failed("open");
    return created;
  }
  created.fd = FileDescriptor(fd);
  // Mode 0640 whatever root's umask: the directory's group (adm, for the
  // package's log directory) reads it from its first line, as it reads the
  // logs the owner's runs and logrotate make there.
  const char* refused = ::fchown(fd, owner.st_uid, owner.st_gid) != 0 ? "fchown"
                        : ::fchmod(fd, 0640) != 0                     ? "fchmod"
                                                                      : nullptr;
  if (refused) {
    created.failure = failed(refused);
    // Left behind, root's file would shut the owner's runs out of their log.
    struct stat made {};
    struct stat there {};
    if (::fstat(fd, &made) == 0 && ::fstatat(directory.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == there.st_dev && made.st_ino == there.st_ino)
      (void)::unlinkat(directory.get(), name.c_str(), 0);
    created.fd.reset();
  }
  return created;
}

}  // namespace

OpenedLog openAppendLog(const std::string& path, const IoCalls& calls) {
  CreatedLog created = createForDirectoryOwner(path);
  if (!created.failure) return {std::nullopt, created.failure};
  if (created.fd.get() >= 0) return {AppendLog(std::move(created.fd), calls), {}};
  const int fd = retryInterrupted([&] { return ::open(path.c_str(), appendFlags | O_CREAT, 0666); });
  if (fd < 0) {
    const IoResult refusal = failed("open");
    // A symbolic link (ELOOP) or a FIFO without a reader (ENXIO) is better
    // named for what it is.
    const LogPlace place = inspectLogPlace(path);
    if (place.refusal.error == notRegularFile) return {std::nullopt, place.refusal};
    return {std::nullopt, refusal};
  }
  FileDescriptor owner(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) return {std::nullopt, failed("fstat")};
  if (!S_ISREG(info.st_mode)) return {std::nullopt, {notRegularFile, "open"}};
  return {AppendLog(std::move(owner), calls), {}};
}

}  // namespace gate
