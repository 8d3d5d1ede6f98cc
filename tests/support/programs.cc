/*
 * Starts the built programs as child processes under controlled conditions and collects their exit
 * status and output. startProgram does the fork and exec, and two callers build on it: runProgram
 * blocks until the output pipes close, while BackgroundRun lets a test read standard error and
 * send signals as the program works, until finish reaps it. Both report -1 when the program had to
 * be killed at its timeout. Lock directories are kept in a static map, so runs made as the same
 * user meet in one. The last helpers shape the expected and the actual text.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace testsupport {

std::string programPath(std::string_view program) {
  struct Known {
    std::string_view name;
    const char* variable;
    const char* inBuildTree;  // set by the build
  };
  static constexpr Known known[] = {{"zandrel", "ZANDREL_BIN", ZANDREL_BUILD_PATH},
                                    {"vossek", "VOSSEK_BIN", VOSSEK_BUILD_PATH}};
  for (const Known& k : known) {
    if (k.name != program) continue;
    const char* chosen = std::getenv(k.variable);
    // A variable that is set but empty counts as unset, so the build tree's program is run.
    return chosen && *chosen ? chosen : k.inBuildTree;
  }
  throw std::invalid_argument("no program " + std::string(program) + " to test");
}

// Only existence is tested, not readability. The build's own directory comes first, so its file is
// the one named when both are there.
std::optional<std::string> systemConfigFilePresent() {
  for (const std::string& file : {std::string(ZANDREL_SYSCONFDIR) + "/zandrel.cfg", std::string("/etc/zandrel.cfg")})
    if (access(file.c_str(), F_OK) == 0) return file;
  return std::nullopt;
}

// std::nullopt has two meanings here, not root and root without a user nobody; permissionsCount
// tells them apart by asking for the effective user again.
std::optional<ProgramRun::User> userBoundByPermissions() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return ProgramRun::User{nobody->pw_uid, nobody->pw_gid};
}

bool permissionsCount() { return geteuid() != 0 || userBoundByPermissions().has_value(); }

std::string lockDirectoryFor(std::optional<ProgramRun::User> user) {
  // One per user the runs are made as, for the whole test process: runs of
  // one test meet in it, and it belongs to the user who takes the locks.
  struct Made {
    std::map<uid_t, std::string> directories;
    // Runs when the test process exits, so a directory outlives the single test that first asked
    // for it.
    ~Made() {
      for (const auto& [uid, path] : directories) std::filesystem::remove_all(path);
    }
  };
  static Made made;
  // A run without a user is made as this process's effective user, so naming that same user
  // explicitly leads to the same directory.
  const uid_t uid = user ? user->uid : geteuid();
  if (const auto found = made.directories.find(uid); found != made.directories.end()) return found->second;
  char name[] = "/tmp/zandrel-test-locks-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a lock directory for the tests");
  // mkdtemp makes the directory 0700. With 0755 other users can look inside, but still only the
  // owner can create locks.
  chmod(name, 0755);
  if (user && chown(name, user->uid, user->gid) != 0) throw std::runtime_error("cannot hand the lock directory over");
  // Entered only once mode and owner are right; after a failure above, the next call starts again
  // with a new directory.
  return made.directories.emplace(uid, name).first->second;
}

pid_t startProgram(const ProgramRun& run, int outFd, int errFd, bool traced) {
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a forked child.
  std::map<std::string, std::string> environment = run.environment;
  // The build's run-time directory is not the tests' to use.
  if (!environment.contains("ZANDREL_LOCKDIR")) environment["ZANDREL_LOCKDIR"] = lockDirectoryFor(run.user);
  // Nor is the machine's ifmail configuration, which --check compares with.
  if (!environment.contains("ZANDREL_IFMAIL_CONFIG")) environment["ZANDREL_IFMAIL_CONFIG"] = "";
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
  // The pointers lead into envStrings, which must be complete by now: if it grew later, its
  // strings would move and the pointers would dangle. The same holds for argv and argStrings
  // below.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{run.binary};
  argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = run.workingDirectory.string();

  const pid_t pid = fork();
  // The parent leaves here with the child's id, or with -1 when the fork failed. Everything below
  // runs in the child only.
  if (pid != 0) return pid;
  // A test runner may have started this process with signals ignored or
  // blocked; the program must meet the defaults.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  // An ignored signal stays ignored across exec, and so does a blocked one stay blocked; hence
  // both the actions and the mask are reset.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaction(signal, &defaultAction, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int devNull = open("/dev/null", O_RDONLY);
  // dup2 leaves the copies on 0, 1 and 2 without close-on-exec, so they survive the exec. A failed
  // step ends the child by _exit, not exit, which would run this process's static destructors and
  // remove the lock directories the parent still uses. The codes 123 to 127 tell which step
  // failed.
  if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(cwd.c_str()) != 0)
    _exit(126);
  // When the parent had a standard descriptor closed, open may have returned 0, 1 or 2 itself;
  // closing it then would take away the stream just set up.
  if (devNull > 2) close(devNull);
  if (run.fileSizeLimit) {
    const rlimit limit{*run.fileSizeLimit, *run.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
  }
  // The program is opened before the switch to another user, and run
  // through that descriptor: the user needs the right to execute the file,
  // not to reach it (a build tree in root's home, mode 0700, is out of
  // reach for nobody).
  int program = AT_FDCWD;
  if (run.user) {
    program = open(argv[0], O_PATH | O_CLOEXEC);
    if (program < 0) _exit(127);
  }
  // The order matters: groups and group id can be changed only while the process is still root, so
  // setuid comes last.
  if (run.user && (setgroups(0, nullptr) != 0 || setgid(run.user->gid) != 0 || setuid(run.user->uid) != 0)) _exit(124);
  if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
  if (program == AT_FDCWD)
    execve(argv[0], argv.data(), envp.data());
  else
    syscall(SYS_execveat, program, "", argv.data(), envp.data(), AT_EMPTY_PATH);
  // Reached only when the exec failed, since a successful one does not return.
  _exit(127);
}

// Polls both pipes together, so that a program filling one of them does not block while the test
// waits on the other.
ProgramResult runProgram(const ProgramRun& run) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int outFd = outPipe[1];
  if (run.stdoutTo) {
    outFd = open(run.stdoutTo->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) throw std::runtime_error("cannot open " + run.stdoutTo->string());
  }
  // Nothing is to come through the pipe of standard output but what is
  // captured; without a reader, every write to it fails.
  if (run.stdoutTo || run.stdoutBrokenPipe) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  const pid_t pid = startProgram(run, outFd, run.stdoutTo && run.stderrWithStdout ? outFd : errPipe[1], false);
  if (pid < 0) throw std::runtime_error("fork failed");
  // The parent must give up its copies of the writing ends. While one stays open, the pipes never
  // report their end and the loop below would run into the timeout.
  if (outFd != outPipe[1]) close(outFd);
  close(outPipe[1]);
  close(errPipe[1]);

  ProgramResult result;
  // poll passes over an entry whose descriptor is -1, which is how a closed or unused pipe drops
  // out; `open` counts those still to be read.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = outPipe[0] >= 0 ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  bool timedOut = false;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // An interrupted poll, or one that ran out of time, leads back to the top, where the time left
    // is worked out afresh from the fixed deadline.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer has gone may report POLLHUP without POLLIN. It must still be read, as
      // the read returning 0 is what closes it and counts it off.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

// Polls a descriptor for the process, which becomes readable when the process ends, so no signal
// handler or repeated checking is needed. The child is reaped here; its id must not be used
// afterwards.
int waitForExit(pid_t pid, int timeoutSeconds) {
  // (Called through syscall(): some C libraries' header for it is not
  // C++-safe.)
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    pollfd fd{ended, POLLIN, 0};
    int ready;
    do ready = poll(&fd, 1, timeoutSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    close(ended);
    // After the kill, waitpid below finds a death by signal, which gives -1.
    if (ready != 1) kill(pid, SIGKILL);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Does not throw when a pipe, file or fork fails: pid_ then stays below 1 and started() is false.
BackgroundRun::BackgroundRun(const ProgramRun& run, const std::filesystem::path& out)
    : timeoutSeconds_(run.timeoutSeconds), out_(out) {
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return;
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd >= 0) pid_ = startProgram(run, outFd, errPipe[1], false);
  if (outFd >= 0) close(outFd);
  // Only the child may hold the writing end, or readError would never see the end of standard
  // error.
  close(errPipe[1]);
  errFd_ = errPipe[0];
}

BackgroundRun::~BackgroundRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (errFd_ >= 0) close(errFd_);
}

bool BackgroundRun::waitForError(std::string_view text, std::size_t times) { return readError(text, times); }

namespace {

// Counts without overlap: "aa" is found once in "aaa" and twice in "aaaa". The text must not be
// empty, since the search would then never advance.
std::size_t occurrences(const std::string& in, std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace

bool BackgroundRun::readError(std::string_view text, std::size_t times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  // An empty text is tested first, which keeps it away from occurrences. The count covers all of
  // err_, including what earlier calls read, so waiting for a second line like the first takes
  // times = 2.
  while (text.empty() || occurrences(err_, text) < times) {
    if (errFd_ < 0) return text.empty();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{errFd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(errFd_, buffer, sizeof buffer);
    if (n > 0) {
      err_.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(errFd_);
      errFd_ = -1;
    }
  }
  return true;
}

void BackgroundRun::signal(int number) {
  // The guard matters, because kill with -1 would signal every process this user may reach.
  if (pid_ > 0) kill(pid_, number);
}

ProgramResult BackgroundRun::finish() {
  ProgramResult result;
  if (pid_ <= 0) return result;
  // Standard error ends when the program does.
  readError({}, 0);
  result.status = waitForExit(pid_, timeoutSeconds_);
  // Marks the program as reaped, so that the destructor and signal leave an id alone that the
  // system may have given to another process.
  pid_ = -1;
  result.err = err_;
  // Read only after the program has ended, when the file is complete.
  std::ifstream in(out_, std::ios::binary);
  result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

std::string viaStampAt(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char stamp[32];
  // tm_mon counts from 0, hence the 1 added. Only the time is padded: seven minutes past midnight
  // on 5 January gives "00:07 1/5".
  std::snprintf(stamp, sizeof stamp, "%02d:%02d %d/%d", utc.tm_hour, utc.tm_min, utc.tm_mon + 1, utc.tm_mday);
  return stamp;
}

std::string afterBanner(const std::string& err, std::string_view bannerLine) {
  if (!err.starts_with(bannerLine)) {
    ADD_FAILURE() << "standard error does not begin with the banner: " << ::testing::PrintToString(err);
    return err;
  }
  // The search starts behind bannerLine, which brings its own newline. With a banner "B\n" and err
  // "B\nx\nrest", the newline is found at 3 and "rest" is returned; one found right at 2 would
  // mean an empty second line.
  const std::size_t end = err.find('\n', bannerLine.size());
  if (end == std::string::npos || end == bannerLine.size()) {
    ADD_FAILURE() << "no authorship line behind the banner: " << ::testing::PrintToString(err);
    return err;
  }
  return err.substr(end + 1);
}

}  // namespace testsupport
