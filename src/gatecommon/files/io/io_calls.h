// The system calls through which a run reads, rewrites and syncs its
// messages and its log, and the clock it paces the log by, in one struct:
// the run hands it down, and a test hands in its own to make a read or a
// sync fail, or to move the clock, without touching the system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/files/io/rewrite.h"

namespace gate {

struct IoCalls {
  ReadCall read;
  RewriteCalls rewrite;
  int (*syncfs)(int fd);
  int (*fdatasync)(int fd);
  // Milliseconds of a clock that only goes forward; coarse, since it is
  // read for every message and every log line.
  std::int64_t (*coarseMilliseconds)();
};

// The system's own calls and clock.
extern const IoCalls systemIoCalls;

// Everything written to the file system that `fd` is open on reaches the
// disk (syncfs); the failure it gives.
IoResult syncFileSystem(int fd, const IoCalls& calls);

// The file's data, and what of its metadata reading it back needs, reach
// the disk (fdatasync).
IoResult syncFileData(int fd, const IoCalls& calls);

}  // namespace gate
