// rawpass: the floor a run over a message directory is measured against:
// what the job cannot do without. It opens the directory once, lists it, and
// then, in number order, makes on each file the system calls the job needs,
// with the byte counts of the plan and no text processing, every name
// relative to the directory's descriptor:
//   a refused message:   openat (read-only), fstat, close
//   a message read:      openat (read-only), fstat, read, close
//   a message rewritten: the same, then openat (read and write), fstat (the
//                        same file: device, inode, size), pwrite at offset 0,
//                        close
// Nothing is opened for writing where nothing changes. Console and log bytes
// go out in 64 KiB writes, as the programs' buffers send them. At the end,
// the durability step asked for: --sync syncfs (one syncfs of the file
// system written), --sync fdatasync (each file written, before its close) or
// --sync none (the default).
//
// With --checks (a diagnostic, not the floor) it also reserves room before a
// rewrite where the programs do: when the blocks the fstat reports do not
// cover the image, or the file has holes. That row tells what the
// reservation costs on a workload.
//
//   rawpass [--checks] [--sync none|syncfs|fdatasync] PLAN DIR [LOG]
//   (console bytes go to standard output)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "message_names.h"
#include "plan.h"
#include "sync_mode.h"

namespace {

using bench::endsInMsg;
using bench::highestNumber;
using bench::leadingNumber;

constexpr std::size_t streamBuffer = 1 << 16;

struct Output {
  int fd = -1;
  std::size_t pending = 0;
};

// The bytes themselves are of no interest, only how many and in what writes.
void send(Output& out, std::size_t bytes, bool flushAll) {
  static constexpr std::array<char, streamBuffer> filler = [] {
    std::array<char, streamBuffer> a{};
    a.fill('#');
    return a;
  }();
  out.pending += bytes;
  while (out.pending >= streamBuffer || (flushAll && out.pending > 0)) {
    const std::size_t chunk = std::min(out.pending, streamBuffer);
    if (out.fd >= 0 && ::write(out.fd, filler.data(), chunk) < 0) return;
    out.pending -= chunk;
  }
}

off_t roundedToBlocks(off_t bytes, const struct stat& info) {
  const off_t block = info.st_blksize > 0 ? info.st_blksize : 512;
  return (bytes + block - 1) / block * block;
}

// The programs' test, made the same way: fewer blocks than the size needs.
bool hasHoles(const struct stat& info) {
  return static_cast<off_t>(info.st_blocks) * 512 < roundedToBlocks(info.st_size, info);
}

bool needsRoom(const struct stat& info, off_t image) {
  return hasHoles(info) || static_cast<off_t>(info.st_blocks) * 512 < roundedToBlocks(image, info);
}

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "rawpass: %s %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

struct Options {
  bool checks = false;
  bench::SyncMode sync = bench::SyncMode::none;
};

bool readAll(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t r = ::read(fd, into + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int writeFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int run(const char* planPath, const char* directory, const char* logPath, const Options& options) {
  const bench::Plan plan = bench::readPlan(planPath);
  std::vector<const bench::PlanEntry*> byNumber(highestNumber + 1, nullptr);
  for (const bench::PlanEntry& e : plan.entries)
    if (e.number > 0 && e.number <= highestNumber) byNumber[static_cast<std::size_t>(e.number)] = &e;

  // The directory is opened once; its descriptor lists it and every message
  // is opened relative to it.
  const int dirFd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return fail("cannot open", directory);
  std::vector<unsigned char> present(highestNumber + 1, 0);
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (!dir) return fail("cannot list", directory);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG || !endsInMsg(entry->d_name)) continue;
    present[static_cast<std::size_t>(leadingNumber(entry->d_name))] = 1;
  }
  ::closedir(dir);
  present[0] = 0;

  Output console{STDOUT_FILENO};
  Output log;
  if (logPath) {
    log.fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (log.fd < 0) return fail("cannot open", logPath);
  }

  // One buffer for every message, larger than any image a plan can hold.
  std::vector<char> buffer(1 << 17);
  char name[16];
  bool wroteAny = false;
  for (int n = 1; n <= highestNumber; ++n) {
    if (!present[static_cast<std::size_t>(n)]) continue;
    const bench::PlanEntry* e = byNumber[static_cast<std::size_t>(n)];
    std::snprintf(name, sizeof name, "%d.MSG", n);
    if (!e) {
      std::fprintf(stderr, "rawpass: %s/%s is not in the plan\n", directory, name);
      return 1;
    }
    send(console, static_cast<std::size_t>(e->consoleBytes), false);
    send(log, static_cast<std::size_t>(e->logBytes), false);

    const int fd = ::openat(dirFd, name, readFlags);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fail("cannot open", name);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (e->action != bench::Action::refuse) {
      if (size > buffer.size()) return fail("too large", name);
      if (!readAll(fd, buffer.data(), size)) return fail("cannot read", name);
    }
    ::close(fd);
    if (e->action != bench::Action::readWrite) continue;

    const auto image = static_cast<std::size_t>(e->imageSize);
    if (image > buffer.size()) return fail("image too large for", name);
    const int out = ::openat(dirFd, name, writeFlags);
    struct stat now;
    if (out < 0 || fstat(out, &now) != 0) return fail("cannot reopen", name);
    if (now.st_dev != info.st_dev || now.st_ino != info.st_ino || now.st_size != info.st_size) {
      std::fprintf(stderr, "rawpass: %s changed while it was read\n", name);
      return 1;
    }
    if (options.checks && needsRoom(now, static_cast<off_t>(image))) {
      const off_t from = hasHoles(now) ? 0 : now.st_size;
      if (posix_fallocate(out, from, static_cast<off_t>(image) - from) != 0)
        return fail("cannot reserve room in", name);
    }
    std::size_t put = 0;
    while (put < image) {
      const ssize_t w = ::pwrite(out, buffer.data() + put, image - put, static_cast<off_t>(put));
      if (w <= 0) return fail("cannot write", name);
      put += static_cast<std::size_t>(w);
    }
    if (options.sync == bench::SyncMode::fdatasync && ::fdatasync(out) != 0) return fail("cannot sync", name);
    if (::close(out) != 0) return fail("cannot close", name);
    wroteAny = true;
  }
  if (wroteAny && options.sync == bench::SyncMode::syncfs && ::syncfs(dirFd) != 0)
    return fail("cannot sync", directory);
  ::close(dirFd);
  send(console, static_cast<std::size_t>(plan.closingConsoleBytes), true);
  send(log, 0, true);
  if (log.fd >= 0) ::close(log.fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--checks") {
      options.checks = true;
    } else if (arg == "--sync" && i + 1 < argc && bench::parseSyncMode(argv[i + 1])) {
      options.sync = *bench::parseSyncMode(argv[++i]);
    } else {
      break;
    }
  }
  const int rest = argc - i;
  if (rest < 2 || rest > 3) {
    std::fputs("usage: rawpass [--checks] [--sync none|syncfs|fdatasync] PLAN DIR [LOG]\n", stderr);
    return 2;
  }
  try {
    return run(argv[i], argv[i + 1], rest == 3 ? argv[i + 2] : nullptr, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawpass: %s\n", e.what());
    return 1;
  }
}
