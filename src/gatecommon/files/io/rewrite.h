// Rewriting a file in place: read through a descriptor opened for reading
// only, opened for writing again only when it is to change and only when
// it is still the file read, its room reserved before the write, and a
// write that fails part-way undone.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <span>
#include <string>

#include "gatecommon/files/io/file_descriptor.h"

namespace gate {

// What the fstat of an open file told.
struct FileFacts {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  blkcnt_t blocks = 0;  // allocated, in units of 512 bytes
  blksize_t blockSize = 0;
  // Set anew by every change to the file (its bytes, its size, its mode,
  // its links), to the nanosecond where the file system keeps it.
  timespec changeTime{};
  nlink_t links = 0;
};

// Whether an open for writing that failed with `error` refused only the
// writing, so that the file can still be opened and read: EACCES, EPERM (a
// file made immutable or append-only), EROFS, ETXTBSY, EWOULDBLOCK (a lease).
bool onlyWritingRefused(int error);

// Opens the existing regular file `name` of the directory open as
// `directory` for reading only: never created, never followed through a
// symbolic link, and opening never blocks. Fails when it does not open or
// is no regular file (notRegularFile: a FIFO, device or directory in its
// place), and `fd` is then empty.
IoResult openForReading(int directory, const char* name, FileDescriptor& fd, FileFacts& facts);

// Opens the same name again for reading and writing, as openForReading
// would, when a write is to be made. Fails with notTheFileRead when what
// opened is not the file that `read` describes, unchanged: another device
// or inode, no regular file or a symbolic link in its place (replaced),
// or another size or change time (changed in place, as a tosser marking it
// Sent does, which a write of the image read would undo). Fails with
// hasOtherLinks when the file has another name besides (st_nlink > 1),
// at the read or now: a write would change a file outside the directory
// that someone linked in; then nothing is opened for writing when the
// read already saw the links. `facts` are the fstat of the file opened.
IoResult openForWriting(int directory, const char* name, const FileFacts& read, FileDescriptor& fd, FileFacts& facts);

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

// The file's bytes as read, from offset 0, formed only when a write fails
// part-way and they go back: where they lie next to the image, they need
// not be copied for a write that lands. (An interface, not a
// std::function: a write makes one on its stack, and nothing is
// allocated or wrapped for it.)
class OriginalBytes {
 public:
  virtual std::span<const char> bytes() const = 0;

 protected:
  ~OriginalBytes() = default;
};

// Writes `image` over the start of the open file so that it either lands
// whole or leaves the file byte-identical. `facts` are the fstat of the
// read; the file's bytes as read from offset 0 were `originalSize`, and
// `original` gives them.
// - An image over `sizeLimit` is refused (EFBIG) before anything is written.
// - Room the image needs and the file lacks (past its end, or in holes) is
//   reserved first; the call is left out when the blocks the fstat counted
//   already cover the image and the file has no holes.
// - A write that fails part-way is undone: the original bytes go back and
//   the file is cut to its old length.
// The file is never truncated otherwise: a shorter image leaves the old
// bytes behind it.
IoResult rewriteInPlace(int fd, const FileFacts& facts, std::span<const char> image, std::size_t originalSize,
                        const OriginalBytes& original, off_t sizeLimit,
                        const RewriteCalls& calls = systemRewriteCalls);

}  // namespace gate
