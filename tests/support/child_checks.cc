/*
 * Runs a test body in a forked child and turns what goes wrong there into failures of the parent's
 * test. Failed checks travel as lines of text over a pipe. The parent reads it to the end before
 * waiting for the child, which could otherwise block on a full pipe.
 */
#include "support/child_checks.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

bool ChildChecks::check(bool holds, std::string_view what) {
  if (holds) return true;
  failed_ = true;
  std::string line(what);
  line += '\n';
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return false;
}

// The user changes last, because dropping the groups and setting the group take privileges that
// setuid gives up.
bool becomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

void inChild(const std::function<void(ChildChecks&)>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the child: " << std::strerror(errno);
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "no child: " << std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (child == 0) {
    close(fds[0]);
    ChildChecks checks(fds[1]);
    body(checks);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(checks.anyFailed() ? 1 : 0);
  }
  // While the parent held this write end, its read would never see the end of the pipe.
  close(fds[1]);
  std::string told;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    told.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (std::size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos; at = end + 1)
    ADD_FAILURE() << "in the child: " << told.substr(at, end - at);
  if (!WIFEXITED(status))
    ADD_FAILURE() << "the child did not exit normally (status " << status << ")";
  else if (WEXITSTATUS(status) != 0 && told.empty())
    ADD_FAILURE() << "the child exited " << WEXITSTATUS(status) << " without naming a failed check";
}

}  // namespace testsupport
