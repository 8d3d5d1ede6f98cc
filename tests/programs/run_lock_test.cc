// The run lock: nobody who can merely read the spool can stall a run, a
// run waits a bounded time for another and then names it, and a run works
// on the directory it opened, whatever happens to the path meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "programs/both_programs.h"
#include "programs/spool.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;
using programs::Spool;

const Program zandrel{"zandrel", false};
const Program vossek{"vossek", true};

testsupport::ProgramRun withArgs(testsupport::ProgramRun run, std::initializer_list<std::string> args) {
  run.args.insert(run.args.begin(), args);
  return run;
}

TEST(RunLock, AFlockOnTheSpoolItselfStallsNoRun) {
  Spool spool;
  spool.putMessages(3);
  // What any user who may read the spool can do.
  const int fd = open(spool.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  for (const Program& program : {zandrel, vossek}) {
    SCOPED_TRACE(program.name);
    const testsupport::ProgramResult result = testsupport::runProgram(withArgs(spool.run(program), {"--wait", "0"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(programs::afterBanner(result.err, program), "");
  }
  close(fd);
}

TEST(RunLock, ARunGivesUpAfterItsWaitAndNamesTheHolder) {
  Spool spool;
  spool.putMessages(6);
  testsupport::HeldRun held(spool.run(zandrel), spool.root() / "first.out", spool.root() / "first.err");
  ASSERT_EQ(held.failure(), "");
  const auto before = programs::spoolContents(spool.dir());
  const std::string dir = spool.dir().string();
  const std::string inUse = "is in use by process [0-9]+ since 20[0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9:]{8}; ";
  struct Case {
    std::initializer_list<std::string> wait;
    std::string expected;
  };
  for (const Case& c :
       {Case{{"--wait", "0"}, "vossek: " + dir + " " + inUse + "gave up after 0 s\n"},
        Case{{"--wait=1"},
             "vossek: waiting for another run on " + dir + "\nvossek: " + dir + " " + inUse + "gave up after 1 s\n"}}) {
    const testsupport::ProgramResult result = testsupport::runProgram(withArgs(spool.run(vossek), c.wait));
    EXPECT_EQ(result.status, 6);
    EXPECT_TRUE(std::regex_match(programs::afterBanner(result.err, vossek), std::regex(c.expected)))
        << programs::afterBanner(result.err, vossek);
    EXPECT_EQ(result.out, "");
  }
  // --check names the holder as well.
  testsupport::ProgramRun check = spool.run(zandrel);
  check.args = {"--check"};
  const testsupport::ProgramResult checked = testsupport::runProgram(check);
  EXPECT_TRUE(std::regex_search(checked.out, std::regex("\n  in use: held by process [0-9]+ since "))) << checked.out;
  EXPECT_EQ(programs::spoolContents(spool.dir()), before);
  EXPECT_EQ(held.release(), 0);
}

TEST(RunLock, WithoutAUsableLockDirectoryTheRunGoesOnAndSaysSo) {
  Spool spool;
  spool.putMessages(3);
  const fs::path open = spool.root() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  testsupport::ProgramRun run = spool.run(zandrel);
  run.environment["ZANDREL_LOCKDIR"] = open.string();
  const testsupport::ProgramResult result = testsupport::runProgram(run);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(programs::afterBanner(result.err, zandrel),
            "zandrel: cannot lock " + spool.dir().string() + ": no lock directory (" + open.string() +
                ": others than its owner may write it); another run may work on it at the same time\n");
  EXPECT_NE(programs::fileOrNothing(spool.log()), "") << "the run went on";
}

// A link in a shared area: root's run follows only links root or the
// running user made.
TEST(RunLock, AnAreaLinkedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link owned by another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  Spool spool;
  spool.putMessages(3);
  const auto before = programs::spoolContents(spool.dir());
  const fs::path link = spool.root() / "evil";
  fs::create_directory_symlink(spool.dir(), link);
  ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  for (const std::string& given : {link.string(), link.string() + "/"}) {
    testsupport::ProgramRun run = spool.run(vossek);
    run.args = {given};
    const testsupport::ProgramResult result = testsupport::runProgram(run);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(programs::afterBanner(result.err, vossek),
              "vossek: cannot read directory " + given + ": a symbolic link owned by another user\n");
  }
  EXPECT_EQ(programs::spoolContents(spool.dir()), before);
  // The sysop's own link works.
  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  testsupport::ProgramRun run = spool.run(vossek);
  run.args = {link.string()};
  EXPECT_EQ(testsupport::runProgram(run).status, 0);
  EXPECT_NE(programs::spoolContents(spool.dir()), before);
}

// Root's runs and the spool owner's, with the lock directory missing
// under a directory anyone may add to (as /run/lock is): whichever runs
// first makes it, the other takes it without a word, and a run of either
// keeps the other out.
TEST(RunLock, RootAndTheSpoolOwnerShareTheLockDirectoryWhicheverMakesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root and as the spool's owner in turn";
  const std::optional<testsupport::ProgramRun::User> owner = testsupport::userBoundByPermissions();
  if (!owner) GTEST_SKIP() << "no user nobody to own the spool";
  const std::optional<testsupport::ProgramRun::User> root = testsupport::ProgramRun::User{0, 0};
  for (const bool rootFirst : {true, false}) {
    SCOPED_TRACE(rootFirst ? "root's run first" : "the owner's run first");
    Spool spool;
    spool.putMessages(3);
    fs::permissions(spool.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& path : {spool.dir(), spool.message(1), spool.message(2), spool.message(3)})
      ASSERT_EQ(chown(path.c_str(), owner->uid, owner->gid), 0);
    const fs::path locks = spool.root() / "run-lock";
    fs::create_directory(locks);
    ASSERT_EQ(chmod(locks.c_str(), 01777), 0);
    const fs::path lockDirectory = locks / "zandrel";
    const auto runAs = [&](std::optional<testsupport::ProgramRun::User> user,
                           std::initializer_list<std::string> options) {
      testsupport::ProgramRun run = withArgs(spool.run(vossek), options);
      run.environment["ZANDREL_LOCKDIR"] = lockDirectory.string();
      run.user = user;
      return run;
    };
    const auto first = rootFirst ? root : owner;
    const auto second = rootFirst ? owner : root;

    for (const auto& user : {first, second}) {
      const testsupport::ProgramResult result = testsupport::runProgram(runAs(user, {}));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(programs::afterBanner(result.err, vossek), "") << "a warning about the lock";
    }
    struct stat facts {};
    ASSERT_EQ(lstat(lockDirectory.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, owner->uid) << "the lock directory is not the spool owner's";

    for (const auto& [holder, waiter] : {std::pair{first, second}, std::pair{second, first}}) {
      testsupport::HeldRun held(runAs(holder, {}), spool.root() / "held.out", spool.root() / "held.err");
      ASSERT_EQ(held.failure(), "");
      const testsupport::ProgramResult kept = testsupport::runProgram(runAs(waiter, {"--wait", "0"}));
      EXPECT_EQ(kept.status, 6) << programs::afterBanner(kept.err, vossek);
      EXPECT_EQ(held.release(), 0);
    }
  }
}

}  // namespace
