// Every file the programs touch goes through here: opening without
// following symbolic links, whole reads and writes that survive EINTR and
// short transfers, room reserved and given back, whole-file reads with their
// error, the append-only log, listing a directory's regular files and
// locking a directory for a run.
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

// A failed I/O call: 0 when it succeeded, otherwise its errno.
struct IoResult {
  int error = 0;
  explicit operator bool() const { return error == 0; }
};

// What the fstat of an open file told.
struct FileFacts {
  off_t size = 0;
  mode_t mode = 0;
  blkcnt_t blocks = 0;  // allocated, in units of 512 bytes
  blksize_t blockSize = 0;
};

// A file opened once, to be read and then, perhaps, rewritten through the
// same descriptor: the file written is always the file read, whatever has
// been renamed onto its name meanwhile.
struct RewritableFile {
  FileDescriptor fd;
  FileFacts facts;
  // 0 when open for reading and writing; otherwise the errno with which the
  // system refused writing, and the file is open for reading only.
  int readOnlyBecause = 0;
};

// Opens an existing regular file for reading and writing, or for reading
// only where the system refuses writing (EACCES, EPERM, EROFS, ETXTBSY,
// EWOULDBLOCK). It is never created or truncated, never followed through a
// symbolic link, and opening never blocks. False when it does not open or
// is no regular file (a FIFO, device or directory in its place); the file
// given is then closed. Without `forWriting` (a look that must change
// nothing), it is opened for reading only.
bool openForRewrite(const std::string& path, RewritableFile& file, bool forWriting = true);

// Reads into the buffer until it is full or the file ends; the byte count,
// or std::nullopt on a read error.
std::optional<std::size_t> readFully(int fd, std::span<char> buffer);

// Writes all of the bytes where the descriptor stands, giving up at the
// first error. Makes no call but write(2), so a signal handler may use it.
void writeFromSignalHandler(int fd, std::span<const char> bytes);

// The calls through which a file is rewritten; a test hands in its own to
// make one of them fail part-way.
struct RewriteCalls {
  ssize_t (*pwrite)(int fd, const void* bytes, std::size_t count, off_t offset);
  int (*fallocate)(int fd, off_t offset, off_t length);  // posix_fallocate's contract
  int (*ftruncate)(int fd, off_t length);
};

// The system's own calls.
extern const RewriteCalls systemRewriteCalls;

// The largest file this process may write (RLIMIT_FSIZE).
off_t fileSizeLimit();

// Writes `image` over the start of the open file so that it either lands
// whole or leaves the file byte-identical. `facts` are the fstat of the
// read and `original` the file's bytes as read from offset 0.
// - An image over `sizeLimit` is refused (EFBIG) before anything is written.
// - Room the image needs and the file lacks (past its end, or in holes) is
//   reserved first; the call is left out when the blocks the fstat counted
//   already cover the image and the file has no holes.
// - A write that fails part-way is undone: the original bytes go back and
//   the file is cut to its old length.
// The file is never truncated otherwise: a shorter image leaves the old
// bytes behind it.
IoResult rewriteInPlace(int fd, const FileFacts& facts, std::span<const char> image, std::span<const char> original,
                        off_t sizeLimit, const RewriteCalls& calls = systemRewriteCalls);

// ---- Whole files ----

enum class ReadStatus {
  read,        // bytes holds the whole file
  missing,     // nothing of that name (ENOENT, or a path through a non-directory)
  notRegular,  // a directory, FIFO, device or socket
  openFailed,  // it is there but did not open; error tells why
  readFailed,  // it opened, a read failed: error tells why, bytes holds what came before
};

struct WholeFile {
  ReadStatus status = ReadStatus::openFailed;
  std::string bytes;
  int error = 0;
};

// Opens a regular file for reading (following symbolic links: files such as
// the configuration are often links to a shared copy) without blocking, and
// reads it to its end.
WholeFile readWholeFile(const std::string& path);

// Appends everything from the descriptor up to the end of the file; a read
// error is returned, never taken for the end. `sizeHint` is how much to
// expect (the size fstat gave), so that one read usually does.
IoResult readToEnd(int fd, std::string& bytes, std::size_t sizeHint = 0);

// ---- The log ----

// Why a file could not be taken for the log: an errno, or something other
// than a regular file at its name.
struct FileRefusal {
  int error = 0;
  bool notRegular = false;
  std::string reason() const;
};

// A file that only ever receives whole lines, appended at its end. Lines are
// kept in memory and go out together, so that no write holds a part of a
// line: whatever stops the process, the file never ends in a torn line.
class AppendLog {
 public:
  // Takes an open descriptor; openAppendLog makes one.
  explicit AppendLog(FileDescriptor fd);
  AppendLog(AppendLog&&) = default;
  AppendLog& operator=(AppendLog&&) = delete;
  // Writes what is still kept, should the run end without close (out of
  // memory): the lines are not lost, though no one hears of a failure.
  ~AppendLog();

  // Keeps a line, which ends in its line feed; writes the lines kept once
  // they fill a buffer. After a failed write nothing more is written.
  void addLine(std::string_view line);
  // Writes the lines kept; the first failure of any write so far.
  IoResult flush();
  // Flushes and closes; the first failure of any write or of the close.
  IoResult close();
  // The first failure of a write so far, without writing anything.
  IoResult failure() const { return {error_}; }

 private:
  void writeKept();

  FileDescriptor fd_;
  std::string kept_;
  int error_ = 0;
};

struct OpenedLog {
  std::optional<AppendLog> log;  // nothing when refused
  FileRefusal refusal;
};

// Opens the log for appending, creating it when missing. It is not followed
// through a symbolic link and does not block on a FIFO, and anything but a
// regular file is refused.
OpenedLog openAppendLog(const std::string& path);

// Calls onFile for every regular file (not a symbolic link) in the
// directory whose name passes wanted. A directory that cannot be opened or
// read to the end of its listing gives the error, after the files listed
// before it.
IoResult forEachRegularFile(const std::string& directory, const std::function<bool(std::string_view)>& wanted,
                            const std::function<void(std::string_view)>& onFile);

// ---- One run at a time per directory ----

enum class LockStatus {
  locked,     // held until the descriptor closes (at the end of the process at the latest)
  notOpened,  // the directory did not open: error tells why
  notLocked,  // it opened, but the system refused the lock (a file system without flock)
};

struct DirectoryLock {
  LockStatus status = LockStatus::notOpened;
  FileDescriptor fd;
  int error = 0;
};

// Opens the directory itself (read-only) and takes an exclusive advisory
// lock (flock) on it, so that nothing is created in it. When another
// process holds the lock, beforeWaiting is called once and the lock is
// waited for.
DirectoryLock lockDirectory(const std::string& directory, const std::function<void()>& beforeWaiting);

// ---- Looking without touching ----

// What stands at a path, as lstat tells it: a symbolic link is reported as
// one, not followed.
struct PathStatus {
  enum class Kind { missing, regularFile, directory, symbolicLink, other, failed };
  Kind kind = Kind::missing;
  mode_t mode = 0;
  off_t size = 0;
  int error = 0;  // why lstat failed (failed)
};
PathStatus inspectPath(const std::string& path);

// Whether this process may read (R_OK), write (W_OK) or search (X_OK) the
// path, decided with its effective ids as an open would be; 0, or the errno
// (EACCES, EROFS, ENOENT...). Nothing is opened or created.
int accessError(const std::string& path, int mode);

// Whether openAppendLog would take the path, found without opening or
// creating anything: std::nullopt when it would (a missing log when its
// directory may be written), else the refusal it would give. For a dry run.
std::optional<FileRefusal> previewAppendLog(const std::string& path);

// "<directory>/<name>", with no doubled separator.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace gate
