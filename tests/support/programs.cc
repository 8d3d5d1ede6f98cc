#include "support/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
    return chosen && *chosen ? chosen : k.inBuildTree;
  }
  throw std::invalid_argument("no program " + std::string(program) + " to test");
}

pid_t startProgram(const ProgramRun& run, int outFd, int errFd, bool traced) {
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a forked child.
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : run.environment) envStrings.push_back(key + "=" + value);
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
  if (pid != 0) return pid;
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(cwd.c_str()) != 0)
    _exit(126);
  if (devNull > 2) close(devNull);
  if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

ProgramResult runProgram(const ProgramRun& run) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = startProgram(run, outPipe[1], errPipe[1], false);
  if (pid < 0) throw std::runtime_error("fork failed");
  close(outPipe[1]);
  close(errPipe[1]);

  ProgramResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  bool timedOut = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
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

}  // namespace testsupport
