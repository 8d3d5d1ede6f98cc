// The users a test of a guard plays: root; an ordinary user (nobody when
// the tests run as root, else the user running them); and a stranger, a
// third user id that only root can give files to. A guard that protects a
// user is tested with that user running the program, and a file planted
// by another is planted as that other's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/programs.h"

namespace programs {

enum class Who { root, ordinary, stranger };

inline const char* nameOf(Who who) {
  switch (who) {
    case Who::root: return "root";
    case Who::ordinary: return "an ordinary user";
    case Who::stranger: return "a stranger";
  }
  return "";
}

class Users {
 public:
  Users() : root_(geteuid() == 0), nobody_(testsupport::userBoundByPermissions()) {}

  // Whether files can be given to any user, and runs made as another.
  bool canPlayEveryone() const { return root_ && nobody_.has_value(); }
  // Whether `who` can run a program here: root only when the tests run as
  // root; the ordinary user always.
  bool canRun(Who who) const { return who == Who::ordinary ? (!root_ || nobody_) : root_; }

  uid_t uid(Who who) const {
    switch (who) {
      case Who::root: return 0;
      case Who::ordinary: return nobody_ ? nobody_->uid : geteuid();
      case Who::stranger: return strangerUid;
    }
    return 0;
  }
  gid_t gid(Who who) const {
    switch (who) {
      case Who::root: return 0;
      case Who::ordinary: return nobody_ ? nobody_->gid : getegid();
      case Who::stranger: return strangerUid;
    }
    return 0;
  }

  // What a run is made as for `who` (nothing: as the tests run).
  std::optional<testsupport::ProgramRun::User> runAs(Who who) const {
    if (who == Who::ordinary && nobody_) return nobody_;
    return std::nullopt;
  }

  // Gives the entry (not what a link points to) to `who`; false when that
  // cannot be done here.
  bool give(const std::filesystem::path& path, Who who) const {
    if (uid(who) == geteuid() && gid(who) == getegid()) return true;
    return root_ && lchown(path.c_str(), uid(who), gid(who)) == 0;
  }

 private:
  static constexpr uid_t strangerUid = 4242;
  bool root_;
  std::optional<testsupport::ProgramRun::User> nobody_;
};

}  // namespace programs
