// Checks made in a forked child of the test (one that lowers its file-size
// limit or becomes another user, which the test process must not) reach the
// test as failures that name the condition, instead of a bare exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

namespace testsupport {

// The child's side: a failed check sends its text to the test.
class ChildChecks {
 public:
  explicit ChildChecks(int fd) : fd_(fd) {}
  // Whether the condition holds; when not, `what` goes to the test.
  bool check(bool holds, std::string_view what);
  bool anyFailed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// The condition's own text is what the test reports.
#define CHILD_CHECK(checks, condition) (checks).check((condition), #condition)

// Runs `body` in a forked child, which ends when it returns, and adds a
// failure to the test for each check that failed there and for a child that
// did not exit normally. The body uses CHILD_CHECK, not GoogleTest's
// assertions, which would only count in the child.
void inChild(const std::function<void(ChildChecks&)>& body);

// Makes the child the user `uid` with the one group `gid`: the groups the
// test runner gave root (its group 0, say) are dropped too, since they
// would decide the child's access to files of those groups. Whether that
// worked.
bool becomeUser(uid_t uid, gid_t gid);

}  // namespace testsupport
