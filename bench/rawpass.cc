// rawpass: the floor a run over a message directory is measured against.
// It lists the directory once and then, in number order, makes the same
// system calls on the same files that the program's run makes, with the
// same byte counts from the plan, and no text processing:
//   a refused message:   open, fstat, close
//   a message read:      open, fstat, read, close
//   a message rewritten: the same, then open, pwrite at offset 0, close
// Console and log bytes go out in 64 KiB writes, as the programs' buffered
// streams send them.
//
// With --checks it also makes the two calls the programs add to a rewrite:
// fstat of the file opened for writing (the read-only test) and, when the
// image is longer than the file, fallocate of the room first (so that a full
// disk leaves the message as it was). That splits what the programs cost
// beyond the floor into those calls and everything else.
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

    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0) return fail("cannot open", path);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (e->action != bench::Action::refuse && size > buffer.size()) return fail("too large", path);
    std::size_t got = 0;
    while (e->action != bench::Action::refuse && got < size) {
      const ssize_t r = ::read(in, buffer.data() + got, size - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(in);
    if (e->action != bench::Action::readWrite) continue;

    const auto image = static_cast<std::size_t>(e->imageSize);
    if (image > buffer.size()) return fail("image too large for", path);
    const int out = ::open(path, O_WRONLY | O_CLOEXEC);
    if (out < 0) return fail("cannot open for writing", path);
    if (checks) {
      if (fstat(out, &info) != 0) return fail("cannot stat", path);
      if (static_cast<off_t>(image) > info.st_size &&
          posix_fallocate(out, info.st_size, static_cast<off_t>(image) - info.st_size) != 0)
        return fail("cannot reserve room in", path);
    }
    std::size_t put = 0;
    while (put < image) {
      const ssize_t w = ::pwrite(out, buffer.data() + put, image - put, static_cast<off_t>(put));
      if (w <= 0) return fail("cannot write", path);
      put += static_cast<std::size_t>(w);
    }
    ::close(out);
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
