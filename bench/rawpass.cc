// rawpass: the floor a run over a message directory is measured against:
// what the job cannot do without. It lists the directory once and then, in
// number order, makes on each file the system calls the job needs, with the
// byte counts of the plan and no text processing:
//   a refused message:   open, fstat, close
//   a message read:      open, fstat, read, close
//   a message rewritten: open, fstat, read, pwrite at offset 0, close
// Files are opened once, for reading and writing, and a rewrite goes through
// the descriptor that was read. Console and log bytes go out in 64 KiB
// writes, as the programs' buffers send them.
//
// With --checks (a diagnostic, not the floor) it also reserves room before a
// rewrite where the programs do: when the blocks the fstat reports do not
// cover the image, or the file has holes. That row tells what the
// reservation costs on a workload.
//
//   rawpass [--checks] PLAN DIR [LOG]     (console bytes go to standard output)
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

#include "plan.h"

namespace {

constexpr int highestNumber = 32767;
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

bool endsInMsg(std::string_view name) {
  if (name.size() < 5) return false;
  const char* e = name.data() + name.size() - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'm' && (e[2] | 0x20) == 's' && (e[3] | 0x20) == 'g';
}

int leadingNumber(std::string_view name) {
  int value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > highestNumber) return 0;
  }
  return value;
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

int run(const char* planPath, const char* directory, const char* logPath, bool checks) {
  const bench::Plan plan = bench::readPlan(planPath);
  std::vector<const bench::PlanEntry*> byNumber(highestNumber + 1, nullptr);
  for (const bench::PlanEntry& e : plan.entries)
    if (e.number > 0 && e.number <= highestNumber) byNumber[static_cast<std::size_t>(e.number)] = &e;

  std::vector<unsigned char> present(highestNumber + 1, 0);
  DIR* dir = ::opendir(directory);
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
    log.fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log.fd < 0) return fail("cannot open", logPath);
  }

  // One buffer for every message, larger than any image a plan can hold.
  std::vector<char> buffer(1 << 17);
  char path[4096];
  for (int n = 1; n <= highestNumber; ++n) {
    if (!present[static_cast<std::size_t>(n)]) continue;
    const bench::PlanEntry* e = byNumber[static_cast<std::size_t>(n)];
    std::snprintf(path, sizeof path, "%s/%d.MSG", directory, n);
    if (!e) {
      std::fprintf(stderr, "rawpass: %s is not in the plan\n", path);
      return 1;
    }
    send(console, static_cast<std::size_t>(e->consoleBytes), false);
    send(log, static_cast<std::size_t>(e->logBytes), false);

    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return fail("cannot open", path);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (e->action != bench::Action::refuse && size > buffer.size()) return fail("too large", path);
    std::size_t got = 0;
    while (e->action != bench::Action::refuse && got < size) {
      const ssize_t r = ::read(fd, buffer.data() + got, size - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (e->action == bench::Action::readWrite) {
      const auto image = static_cast<std::size_t>(e->imageSize);
      if (image > buffer.size()) return fail("image too large for", path);
      if (checks && needsRoom(info, static_cast<off_t>(image))) {
        const off_t from = hasHoles(info) ? 0 : info.st_size;
        if (posix_fallocate(fd, from, static_cast<off_t>(image) - from) != 0)
          return fail("cannot reserve room in", path);
      }
      std::size_t put = 0;
      while (put < image) {
        const ssize_t w = ::pwrite(fd, buffer.data() + put, image - put, static_cast<off_t>(put));
        if (w <= 0) return fail("cannot write", path);
        put += static_cast<std::size_t>(w);
      }
    }
    ::close(fd);
  }
  send(console, static_cast<std::size_t>(plan.closingConsoleBytes), true);
  send(log, 0, true);
  if (log.fd >= 0) ::close(log.fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checks = argc > 1 && std::string_view(argv[1]) == "--checks";
  argv += checks;
  argc -= checks;
  if (argc < 3 || argc > 4) {
    std::fputs("usage: rawpass [--checks] PLAN DIR [LOG]\n", stderr);
    return 2;
  }
  try {
    return run(argv[1], argv[2], argc == 4 ? argv[3] : nullptr, checks);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rawpass: %s\n", e.what());
    return 1;
  }
}
