#include "support/held_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace testsupport {
namespace {

// The tracee's bytes from `address` to their NUL, read at most to the end
// of a page at a time, so that no read reaches past the page that holds
// the NUL.
std::string stringAt(pid_t pid, std::uint64_t address) {
  const auto pageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::string text;
  char chunk[4096];
  while (text.size() < 65536) {
    const std::size_t want = std::min<std::uint64_t>(pageSize - address % pageSize, sizeof chunk);
    iovec local{chunk, want};
    iovec remote{reinterpret_cast<void*>(address), want};
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    const std::string_view read(chunk, static_cast<std::size_t>(got));
    const std::size_t nul = read.find('\0');
    text.append(read.substr(0, nul));
    if (nul != std::string_view::npos) break;
    address += static_cast<std::uint64_t>(got);
  }
  return text;
}

// The path a call names at its entry, and whether the call is an open;
// nothing for calls that name no path.
struct NamedPath {
  std::string path;
  bool open = false;
};
std::optional<NamedPath> namedPath(pid_t pid, const __ptrace_syscall_info& info) {
  if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return std::nullopt;
  const std::uint64_t call = info.entry.nr;
  struct Call {
    long number;
    int pathArgument;
    bool open;
  };
  static constexpr Call calls[] = {
#ifdef SYS_open
      {SYS_open, 0, true},
#endif
#ifdef SYS_openat2
      {SYS_openat2, 1, true},
#endif
#ifdef SYS_stat
      {SYS_stat, 0, false},
#endif
#ifdef SYS_lstat
      {SYS_lstat, 0, false},
#endif
#ifdef SYS_readlink
      {SYS_readlink, 0, false},
#endif
#ifdef SYS_access
      {SYS_access, 0, false},
#endif
#ifdef SYS_faccessat2
      {SYS_faccessat2, 1, false},
#endif
#ifdef SYS_statx
      {SYS_statx, 1, false},
#endif
      {SYS_openat, 1, true},      {SYS_newfstatat, 1, false}, {SYS_readlinkat, 1, false}, {SYS_faccessat, 1, false},
  };
  for (const Call& c : calls)
    if (call == static_cast<std::uint64_t>(c.number))
      return NamedPath{stringAt(pid, info.entry.args[c.pathArgument]), c.open};
  return std::nullopt;
}

bool namesTheFile(std::string_view path, std::string_view name) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string_view last = path.substr(path.rfind('/') + 1);
  if (!name.empty()) return last == name;
  if (last.size() <= 4) return false;
  std::string suffix(last.substr(last.size() - 4));
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix == ".msg";
}

}  // namespace

HeldRun::HeldRun(const ProgramRun& run, const std::filesystem::path& out, const std::filesystem::path& err,
                 std::string_view messageName)
    : HeldRun(run, out, err, HoldPoint{.name = std::string(messageName)}) {}

HeldRun::HeldRun(const ProgramRun& run, const std::filesystem::path& out, const std::filesystem::path& err,
                 const HoldPoint& at)
    : timeoutSeconds_(run.timeoutSeconds) {
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd >= 0 && errFd >= 0) pid_ = startProgram(run, outFd, errFd, true);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  if (pid_ < 0) {
    failure_ = "the program could not be started";
    return;
  }
  // The first stop is at the program's exec.
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
    pid_ = -1;
    failure_ = "the program did not start (status " + std::to_string(status) + ")";
    return;
  }
  if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
    failure_ = std::string("ptrace: ") + std::strerror(errno);
    return;
  }
  // From call to call until the call to hold at.
  int pendingSignal = 0;
  int opensSeen = 0;
  bool holdAtExit = false;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid_, nullptr, pendingSignal) != 0) {
      failure_ = std::string("ptrace: ") + std::strerror(errno);
      return;
    }
    pendingSignal = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
      failure_ = std::string("waitpid: ") + std::strerror(errno);
      return;
    }
    if (!WIFSTOPPED(status)) {
      pid_ = -1;
      failure_ = "the program ended before the call it was to be held at";
      return;
    }
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) {
        failure_ = std::string("ptrace: ") + std::strerror(errno);
        return;
      }
      if (holdAtExit && info.op == PTRACE_SYSCALL_INFO_EXIT) return;
      if (const std::optional<NamedPath> named = namedPath(pid_, info);
          !holdAtExit && named && namesTheFile(named->path, at.name)) {
        if (at.behindFirstCall) {
          heldAt_ = named->path;
          holdAtExit = true;
        } else if (named->open && ++opensSeen == at.openNumber) {
          heldAt_ = named->path;
          return;
        }
      }
    } else if (stop != SIGTRAP) {
      // A signal for the program (SIGTRAP stops are this tracer's own:
      // the exec and its event).
      pendingSignal = stop;
    }
  }
}

HeldRun::~HeldRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void HeldRun::signal(int number) {
  // Queued while the program is stopped; it is delivered when the program
  // runs again, after the held call.
  if (pid_ > 0 && failure_.empty()) kill(pid_, number);
}

int HeldRun::release() {
  if (pid_ < 0 || !failure_.empty()) return -1;
  // Opened while the process is still this one's tracee and child: the
  // descriptor becomes readable when it ends.
  // (Called through syscall(): some C libraries' header for it is not
  // C++-safe.)
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (ended < 0 || ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) != 0) {
    if (ended >= 0) close(ended);
    return -1;
  }
  pollfd fd{ended, POLLIN, 0};
  int ready;
  do {
    ready = poll(&fd, 1, timeoutSeconds_ * 1000);
  } while (ready < 0 && errno == EINTR);
  close(ended);
  if (ready != 1) return -1;  // still running: the destructor kills it
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
