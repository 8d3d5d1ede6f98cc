// The lock directory search: ZANDREL_LOCKDIR, else the run-time
// directory's zandrel/ when it exists, else the lock directory's, made by
// the first run, else (a user other than root) $XDG_RUNTIME_DIR/zandrel.
// The system's /run and /run/lock are stood in for by scratch directories
// through LockSearch, so nothing here touches the real ones. Root's runs
// and the spool owner's must meet in one lock directory whichever comes
// first, and each must then keep the other out.
#include "gatecommon/files/io/run_lock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_checks.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

struct StatFacts {
  uid_t owner;
  gid_t group;
  mode_t mode;
};
std::optional<StatFacts> lstatFacts(const fs::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return std::nullopt;
  return StatFacts{facts.st_uid, facts.st_gid, facts.st_mode & 07777};
}

// A system in a scratch directory: its /run (root's, mode 0755), its
// /run/lock (mode 1777, as every system keeps it), a spool, and a
// runtime directory of the user's own.
class SystemLayout {
 public:
  SystemLayout() {
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(run());
    ::chmod(run().c_str(), 0755);
    fs::create_directory(runLock());
    ::chmod(runLock().c_str(), 01777);
    fs::create_directory(spool());
    ::chmod(spool().c_str(), 0755);
    fs::create_directory(xdg());
    ::chmod(xdg().c_str(), 0700);
  }
  fs::path run() const { return scratch_ / "run"; }
  fs::path runLock() const { return scratch_ / "run-lock"; }
  fs::path spool() const { return scratch_ / "spool"; }
  fs::path xdg() const { return scratch_ / "xdg"; }

  gate::LockSearch search(uid_t user) const {
    gate::LockSearch search;
    search.user = user;
    search.runDirectory = run().string();
    search.runLockDirectory = runLock().string();
    search.xdgRuntimeDir = xdg().string();
    return search;
  }
  gate::DirectoryIdentity spoolIdentity() const {
    struct stat facts {};
    ::stat(spool().c_str(), &facts);
    return {facts.st_dev, facts.st_ino, facts.st_uid, facts.st_gid};
  }

 private:
  ScratchDir scratch_;
};

TEST(LockDirectorySearch, TakesTheFirstPlaceThatIsThere) {
  const uid_t me = ::geteuid();
  const uid_t someoneElse = me == 0 ? 4242 : me;  // a user other than root, for the last place
  struct Case {
    const char* what;
    uid_t user;
    bool variable;               // ZANDREL_LOCKDIR names a directory of its own
    bool runZandrel;             // <run>/zandrel is there
    bool lockRoot;               // <run/lock> is there
    bool goodRunZandrel = true;  // <run>/zandrel, when there, may hold locks
    const char* found;           // which place, or "" for none
  };
  const std::vector<Case> cases = {
      {"the variable before everything", me, true, true, true, true, "named"},
      {"the tmpfiles.d directory when it is there", me, false, true, true, true, "run/zandrel"},
      {"else the lock directory's, made", me, false, false, true, true, "run-lock/zandrel"},
      {"without /run/lock: root has none", 0, false, false, false, true, ""},
      {"without /run/lock: another user's own runtime directory", someoneElse, false, false, false, true,
       "xdg/zandrel"},
      {"an unusable tmpfiles.d directory for root: none, and nothing made", 0, false, true, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SystemLayout layout;
    gate::LockSearch search = layout.search(c.user);
    const fs::path named = layout.spool().parent_path() / "named";
    if (c.variable) {
      fs::create_directory(named);
      ::chmod(named.c_str(), 0755);
      search.lockDirVariable = named.string();
    }
    if (c.runZandrel) {
      fs::create_directory(layout.run() / "zandrel");
      ::chmod((layout.run() / "zandrel").c_str(), c.goodRunZandrel ? 0755 : 0775);
    }
    if (!c.lockRoot) fs::remove(layout.runLock());

    const gate::LockDirectory found = gate::findLockDirectory(search, layout.spoolIdentity());
    const std::string expected = std::string(c.found).empty() ? "" : (layout.spool().parent_path() / c.found).string();
    if (expected.empty()) {
      EXPECT_LT(found.fd.get(), 0) << found.path;
      EXPECT_NE(found.refusal, "");
    } else {
      EXPECT_GE(found.fd.get(), 0) << found.refusal;
      EXPECT_EQ(found.path, expected);
      EXPECT_EQ(found.owner, me);
    }
    // Only the place taken is made; the tmpfiles.d one never is.
    EXPECT_EQ(fs::exists(layout.run() / "zandrel"), c.runZandrel);
    EXPECT_EQ(fs::exists(layout.runLock() / "zandrel"), expected.ends_with("run-lock/zandrel"));
    EXPECT_EQ(fs::exists(layout.xdg() / "zandrel"), expected.ends_with("xdg/zandrel"));
  }
}

TEST(LockDirectorySearch, AMissingOneIsMadeWithMode0755ButNotByACheck) {
  const SystemLayout layout;
  const gate::LockSearch search = layout.search(::geteuid());
  const gate::LockDirectory looked = gate::findLockDirectory(search, layout.spoolIdentity(), false);
  EXPECT_LT(looked.fd.get(), 0);
  EXPECT_TRUE(looked.missing) << looked.refusal;
  EXPECT_TRUE(looked.wouldBeMade) << "a check that a run would make it";
  EXPECT_FALSE(fs::exists(layout.runLock() / "zandrel"));

  const gate::LockDirectory made = gate::findLockDirectory(search, layout.spoolIdentity());
  ASSERT_GE(made.fd.get(), 0) << made.refusal;
  const std::optional<StatFacts> facts = lstatFacts(layout.runLock() / "zandrel");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->mode, 0755 & ~currentUmask());
}

// A planted entry where the directory would be made is never taken.
TEST(LockDirectorySearch, APlantedLinkIsNoLockDirectory) {
  const SystemLayout layout;
  fs::create_directory(layout.spool().parent_path() / "elsewhere");
  fs::create_directory_symlink(layout.spool().parent_path() / "elsewhere", layout.runLock() / "zandrel");
  const gate::LockDirectory found = gate::findLockDirectory(layout.search(0), layout.spoolIdentity());
  EXPECT_LT(found.fd.get(), 0);
  EXPECT_EQ(found.refusal, (layout.runLock() / "zandrel").string() + ": not a directory");
}

// The user who owns the spool, as the package's ftn does: nobody.
std::optional<passwd> spoolOwner() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return *nobody;
}

bool becomeUser(const passwd& user) { return testsupport::becomeUser(user.pw_uid, user.pw_gid); }

// A process of the spool's owner that holds the run lock until told to go:
// started, it has either taken the lock or failed (and said why).
class OwnersRun {
 public:
  OwnersRun(const SystemLayout& layout, const passwd& owner) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char told = 'n';
      if (becomeUser(owner)) {
        const gate::LockDirectory directory =
            gate::findLockDirectory(layout.search(owner.pw_uid), layout.spoolIdentity());
        const gate::DirectoryIdentity spool = layout.spoolIdentity();
        const gate::LockAttempt attempt = gate::tryRunLock(directory, spool.device, spool.inode);
        if (attempt.state == gate::LockState::locked) told = 'y';
        (void)!::write(ready[1], &told, 1);
        char go;
        (void)!::read(release[0], &go, 1);
      } else {
        (void)!::write(ready[1], &told, 1);
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char told = 'n';
    if (pid_ > 0 && ::read(ready[0], &told, 1) == 1) locked_ = told == 'y';
    ::close(ready[0]);
  }
  ~OwnersRun() {
    if (release_ >= 0) ::close(release_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Root's run and the owner's run find the same lock directory, whichever
// made it, and a lock either holds keeps the other out. Root runs here in
// this process; the owner's runs in children that become nobody.
TEST(LockDirectorySearch, RootAndTheSpoolOwnerShareOneLockWhicheverComesFirst) {
  const std::optional<passwd> owner = spoolOwner();
  if (!owner) GTEST_SKIP() << "needs root and a user nobody, to be root and the spool's owner in turn";
  for (const bool rootFirst : {true, false}) {
    SCOPED_TRACE(rootFirst ? "root's run first" : "the owner's run first");
    const SystemLayout layout;
    ASSERT_EQ(::chown(layout.spool().c_str(), owner->pw_uid, owner->pw_gid), 0);
    const gate::DirectoryIdentity spool = layout.spoolIdentity();
    const fs::path lockDirectory = layout.runLock() / "zandrel";

    if (!rootFirst) {
      testsupport::inChild([&](testsupport::ChildChecks& checks) {
        if (!CHILD_CHECK(checks, becomeUser(*owner))) return;
        const gate::LockDirectory made = gate::findLockDirectory(layout.search(owner->pw_uid), spool);
        CHILD_CHECK(checks, made.fd.get() >= 0);
      });
    }
    // Root takes the lock; the owner's run is kept out while root holds it.
    {
      const gate::LockDirectory directory = gate::findLockDirectory(layout.search(0), spool);
      ASSERT_GE(directory.fd.get(), 0) << directory.refusal;
      EXPECT_EQ(directory.path, lockDirectory.string());
      const std::optional<StatFacts> facts = lstatFacts(lockDirectory);
      ASSERT_TRUE(facts);
      EXPECT_EQ(facts->owner, owner->pw_uid) << "a directory root made for the spool is the spool owner's";
      EXPECT_EQ(facts->group, owner->pw_gid);
      const gate::LockAttempt held = gate::tryRunLock(directory, spool.device, spool.inode);
      ASSERT_EQ(held.state, gate::LockState::locked);
      testsupport::inChild([&](testsupport::ChildChecks& checks) {
        if (!CHILD_CHECK(checks, becomeUser(*owner))) return;
        const gate::LockDirectory found = gate::findLockDirectory(layout.search(owner->pw_uid), spool);
        if (!CHILD_CHECK(checks, found.fd.get() >= 0)) return;
        CHILD_CHECK(checks, found.path == lockDirectory.string());
        CHILD_CHECK(checks, gate::tryRunLock(found, spool.device, spool.inode).state == gate::LockState::held);
      });
    }
    // The owner takes the lock; root's run is kept out while the owner holds it.
    {
      const OwnersRun ownersRun(layout, *owner);
      ASSERT_TRUE(ownersRun.locked()) << "the owner's run could not take the lock";
      const gate::LockDirectory directory = gate::findLockDirectory(layout.search(0), spool);
      ASSERT_GE(directory.fd.get(), 0) << directory.refusal;
      EXPECT_EQ(gate::tryRunLock(directory, spool.device, spool.inode).state, gate::LockState::held);
    }
  }
}

// What root makes for its own spool stays root's: only a spool of another
// user gives it away.
TEST(LockDirectorySearch, RootKeepsWhatItMakesForASpoolOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, whose directories are given away";
  const SystemLayout layout;
  const gate::LockDirectory made = gate::findLockDirectory(layout.search(0), layout.spoolIdentity());
  ASSERT_GE(made.fd.get(), 0) << made.refusal;
  const std::optional<StatFacts> facts = lstatFacts(layout.runLock() / "zandrel");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->owner, 0u);
}

// A directory another process made is never given away, even when root
// would have made it for the spool's owner.
TEST(LockDirectorySearch, RootGivesAwayNoDirectoryItDidNotMake) {
  const std::optional<passwd> owner = spoolOwner();
  if (!owner) GTEST_SKIP() << "needs root and a user nobody, to own the spool";
  const SystemLayout layout;
  ASSERT_EQ(::chown(layout.spool().c_str(), owner->pw_uid, owner->pw_gid), 0);
  fs::create_directory(layout.runLock() / "zandrel");
  ::chmod((layout.runLock() / "zandrel").c_str(), 0755);
  const gate::LockDirectory found = gate::findLockDirectory(layout.search(0), layout.spoolIdentity());
  ASSERT_GE(found.fd.get(), 0) << found.refusal;
  const std::optional<StatFacts> facts = lstatFacts(layout.runLock() / "zandrel");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->owner, 0u);
}

}  // namespace
