// The run lock: nobody who can merely read the spool can stall a run, a
// run waits a bounded time for another and then names it, and a run works
// on the directory it opened, whatever happens to the path meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "programs/both_programs.h"
#include "programs/spool.h"
#include "programs/users.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;
using programs::Spool;

// The tests below are plain TESTs that often need one program in a fixed role, such as one holding
// the lock while the other waits, so both are spelled out here. The flag says whether the program
// takes the message directory as an argument: vossek does, zandrel reads it from the mail line of
// its configuration.
const Program zandrel{"zandrel", false};
const Program vossek{"vossek", true};

// Options go in front of whatever arguments the run already has, so {"--wait", "0"} on a vossek
// run ends up ahead of its directory argument. The run is taken by value, which leaves the
// caller's own copy as it was.
testsupport::ProgramRun withArgs(testsupport::ProgramRun run, std::initializer_list<std::string> args) {
  run.args.insert(run.args.begin(), args);
  return run;
}

// Takes an exclusive flock on the message directory through a read-only descriptor, which is all
// flock asks for, and expects both programs to run as if it were not there. The descriptor is
// close-on-exec: a lock belongs to the open file description, and a program that inherited it
// would share in the lock.
TEST(RunLock, AFlockOnTheSpoolItselfStallsNoRun) {
  Spool spool;
  spool.putMessages(3);
  // What any user who may read the spool can do.
  const int fd = open(spool.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  for (const Program& program : {zandrel, vossek}) {
    SCOPED_TRACE(program.name);
    // With no time to wait, a run that minded this lock would give up at once with status 6
    // instead of merely finishing late.
    const testsupport::ProgramResult result = testsupport::runProgram(withArgs(spool.run(program), {"--wait", "0"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(programs::afterBanner(result.err, program), "");
  }
  close(fd);
}

// A zandrel run is held in the middle while vossek runs try the same spool, which shows that the
// two programs exclude each other and not only runs of their own kind. Everything is checked
// before release(), since the held run goes on to change the messages once it is let go.
TEST(RunLock, ARunGivesUpAfterItsWaitAndNamesTheHolder) {
  Spool spool;
  spool.putMessages(6);
  testsupport::HeldRun held(spool.run(zandrel), spool.root() / "first.out", spool.root() / "first.err");
  ASSERT_EQ(held.failure(), "");
  // Taken while the first run is already held, so that the comparison near the end covers just
  // what the vossek runs and --check did in between.
  const auto before = programs::spoolContents(spool.dir());
  const std::string dir = spool.dir().string();
  // The process number and the time differ on every run, so only their shape is matched: a date
  // such as 2031-05-09, a blank, then eight characters of digits and colons such as 07:15:42.
  const std::string inUse = "is in use by process [0-9]+ since 20[0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9:]{8}; ";
  struct Case {
    std::initializer_list<std::string> wait;
    std::string expected;
  };
  // A wait of 0 gives up without announcing that it waits; a wait of 1 first prints the waiting
  // line and then the same closing line with its own number of seconds. The two cases also cover
  // both spellings of the option, with the value apart and behind an equals sign.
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
  // The arguments are replaced here, not added to, so --check stands alone. Its report goes to
  // standard output, unlike the message of a run that gave up.
  check.args = {"--check"};
  const testsupport::ProgramResult checked = testsupport::runProgram(check);
  EXPECT_TRUE(std::regex_search(checked.out, std::regex("\n  in use: held by process [0-9]+ since "))) << checked.out;
  EXPECT_EQ(programs::spoolContents(spool.dir()), before);
  EXPECT_EQ(held.release(), 0);
}

// A lock directory that others may write is not used, but that costs only the lock: the run warns,
// works through the spool, keeps its log and ends with status 4 so that the missing lock is
// noticed. The mode is set by a separate call because the umask would trim the one given at
// creation.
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

// ---- The lock directory and the lock file ----

using programs::Users;
using programs::Who;

// What a test finds of a file: its bytes (or link target), owner and mode.
std::string describe(const fs::path& path) {
  // The result is compared as one string before and after a run. lstat looks at the name itself,
  // so a planted symbolic link is described as a link and not as the file it points to.
  struct stat facts {};
  if (lstat(path.c_str(), &facts) != 0) return "<missing>";
  // The mode is written in decimal: a file of user 0 and group 0 with mode 0600 and one link
  // begins "0:0 384 1 ". Counting the links makes an added or removed hard link show up even when
  // the bytes stay the same.
  std::string text = std::to_string(facts.st_uid) + ":" + std::to_string(facts.st_gid) + " " +
                     std::to_string(facts.st_mode & 07777) + " " + std::to_string(facts.st_nlink) + " ";
  if (S_ISLNK(facts.st_mode)) return text + "-> " + fs::read_symlink(path).string();
  // Only regular files are read. Opening a FIFO here would block the test until somebody opened
  // its other end, so such things end as "<other>".
  if (S_ISREG(facts.st_mode)) return text + testsupport::readFile(path);
  return text + "<other>";
}

// A scratch tree for one case: an empty spool, the configuration, a lock
// directory, and a file of the runner's that nothing may change.
struct LockScene {
  // Must stay the first member: members are initialised in the order of their declaration, and the
  // paths below are built from it.
  testsupport::ScratchDir scratch;
  fs::path spool = scratch / "spool";
  fs::path config = scratch / "gate.cfg";
  fs::path locks = scratch / "locks";
  fs::path precious = scratch / "precious";
  // The lock's name comes from the spool's device and inode, not from its path: device 2049 and
  // inode 131 give "2049-131.lock". The spool therefore has to exist before this is called, and a
  // path that leads to the same directory through a link gives the same name.
  fs::path lockFile() const {
    struct stat facts {};
    stat(spool.c_str(), &facts);
    return locks / (std::to_string(facts.st_dev) + "-" + std::to_string(facts.st_ino) + ".lock");
  }
};

// Each case builds a fresh scene, plants something at the lock's place, describes it, runs vossek
// on the empty spool and compares. A refusal has to leave the planted file alone and still let the
// run go on; an accepted lock has to end as a regular file with the expected owner and contents.
TEST(RunLock, OnlyATrustedLockDirectoryAndLockFileAreUsedAndNoOtherFileChanges) {
  const Users users;
  struct Case {
    const char* what;
    Who runner, lockDirectoryOwner, spoolOwner;
    // What stands at the lock file's name before the run, or at the lock
    // directory's path, planted by the lock directory's owner.
    std::function<void(const LockScene&, const Users&, Who planter)> plant;
    std::string refusal;                // "": the lock is taken; else why not, as the warning says it
    Who lockFileOwner = Who::ordinary;  // when taken
    mode_t lockDirectoryMode = 0755;
    // Set where the plant involves a stranger although the runner and both directory owners may
    // all be the ordinary user. It feeds othersInvolved below, so that such a case is passed over
    // when the test cannot act for other users.
    bool plantsAStrangersFile = false;
  };
  // Leaves the lock's name free. Its description is then "<missing>", which is also how the checks
  // at the end know that the run itself made the file.
  const auto nothing = [](const LockScene&, const Users&, Who) {};
  // A run that opened the lock through this link would write its own line into precious, and the
  // description of precious would change.
  const auto linkToPrecious = [](const LockScene& scene, const Users& u, Who planter) {
    fs::create_symlink(scene.precious, scene.lockFile());
    ASSERT_TRUE(u.give(scene.lockFile(), planter));
  };
  // As fs.protected_hardlinks=0 lets anyone do.
  const auto hardLinkToPrecious = [](const LockScene& scene, const Users&, Who) {
    // The new name shares the inode of precious, so it is a regular file owned by the runner and
    // only its link count of 2 sets it apart. Ownership is not given away here, as that would
    // change the owner of precious itself.
    ASSERT_EQ(::link(scene.precious.c_str(), scene.lockFile().c_str()), 0);
  };
  // Makes a plant for the given owner. Mode 0666 lets anyone open the file, so a refusal can only
  // come from who owns it and not from a denied open. Where the file is accepted, its old text
  // must be gone after the run.
  const auto fileOf = [](Who owner) {
    return [owner](const LockScene& scene, const Users& u, Who) {
      testsupport::writeFile(scene.lockFile(), "left by an earlier run\n");
      ASSERT_EQ(chmod(scene.lockFile().c_str(), 0666), 0);
      ASSERT_TRUE(u.give(scene.lockFile(), owner));
    };
  };
  // A plain open of a FIFO for reading or for writing waits for the other end, so a run that did
  // not guard against it would hang here instead of printing its warning.
  const auto fifo = [](const LockScene& scene, const Users& u, Who planter) {
    ASSERT_EQ(mkfifo(scene.lockFile().c_str(), 0666), 0);
    ASSERT_TRUE(u.give(scene.lockFile(), planter));
  };
  // The real directory keeps its owner and mode under another name, so the link at the configured
  // path is the only thing left to object to.
  const auto linkedDirectory = [](const LockScene& scene, const Users& u, Who planter) {
    fs::rename(scene.locks, scene.scratch / "real-locks");
    fs::create_directory_symlink(scene.scratch / "real-locks", scene.locks);
    ASSERT_TRUE(u.give(scene.locks, planter));
  };
  const std::string notRegular = "not a regular file", otherLinks = "has other links";
  // The values are positional: runner, owner of the lock directory, owner of the spool, plant,
  // refusal, then the three with defaults. A case that sets the directory mode has to name a lock
  // file owner too, even where a refusal means that owner is never compared. In the first case
  // root runs, yet the file is expected to belong to the ordinary user, the default.
  const std::vector<Case> cases = {
      // Root's run in the lock directory of the spool's owner.
      {"root makes the lock file, for the directory's owner", Who::root, Who::ordinary, Who::ordinary, nothing, ""},
      {"root finds a symbolic link", Who::root, Who::ordinary, Who::ordinary, linkToPrecious, notRegular},
      {"root finds a hard link to a file of root's", Who::root, Who::ordinary, Who::ordinary, hardLinkToPrecious,
       otherLinks},
      {"root finds a stranger's file", Who::root, Who::ordinary, Who::ordinary, fileOf(Who::stranger),
       "owned by another user", Who::ordinary, 0755, true},
      {"root finds a FIFO", Who::root, Who::ordinary, Who::ordinary, fifo, notRegular},
      {"root finds the owner's lock file", Who::root, Who::ordinary, Who::ordinary, fileOf(Who::ordinary), ""},
      {"root finds the lock directory a stranger's", Who::root, Who::stranger, Who::ordinary, nothing,
       "owned by user 4242"},
      {"root finds the lock directory a symbolic link", Who::root, Who::ordinary, Who::ordinary, linkedDirectory,
       "not a directory"},
      {"root finds the lock directory open to all, as /tmp is", Who::root, Who::root, Who::ordinary, nothing,
       "others than its owner may write it", Who::root, 01777},
      // An ordinary user's run: the spool's owner may plant anything in a
      // lock directory of theirs.
      {"the user takes the lock file of the spool's owner", Who::ordinary, Who::stranger, Who::stranger,
       fileOf(Who::stranger), "", Who::stranger, 0755, true},
      {"the user finds, from the spool's owner, a hard link to a file of theirs", Who::ordinary, Who::stranger,
       Who::stranger, hardLinkToPrecious, otherLinks},
      {"the user finds a hard link in a lock directory of their own", Who::ordinary, Who::ordinary, Who::ordinary,
       hardLinkToPrecious, otherLinks},
      {"the user finds a symbolic link", Who::ordinary, Who::ordinary, Who::ordinary, linkToPrecious, notRegular},
      {"the user finds a FIFO", Who::ordinary, Who::ordinary, Who::ordinary, fifo, notRegular},
      {"the user finds a stranger's file", Who::ordinary, Who::ordinary, Who::ordinary, fileOf(Who::stranger),
       "owned by another user", Who::ordinary, 0755, true},
      {"the user finds the lock directory a symbolic link", Who::ordinary, Who::ordinary, Who::ordinary,
       linkedDirectory, "not a directory"},
      {"the user finds the lock directory a stranger's, not the spool's owner", Who::ordinary, Who::stranger,
       Who::ordinary, nothing, "owned by user 4242"},
      {"the user finds the lock directory open to the group", Who::ordinary, Who::ordinary, Who::ordinary, nothing,
       "others than its owner may write it", Who::ordinary, 0775},
      {"the user makes the lock file", Who::ordinary, Who::ordinary, Who::ordinary, nothing, ""},
  };
  // Counts the cases really played, so that a user who can play none of them gets a skipped test
  // and not an empty success.
  int tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // True as soon as one role is not the ordinary user's. "the user makes the lock file" has none
    // and needs only canRun(); "the user finds a stranger's file" has ordinary roles throughout
    // and counts because of its flag.
    const bool othersInvolved = c.runner != Who::ordinary || c.lockDirectoryOwner != Who::ordinary ||
                                c.spoolOwner != Who::ordinary || c.lockFileOwner != Who::ordinary ||
                                c.plantsAStrangersFile;
    if (!users.canRun(c.runner) || (othersInvolved && !users.canPlayEveryone())) continue;
    ++tried;
    LockScene scene;
    // Mode 0755 lets a runner other than the test's own user get to the spool, the configuration
    // and the locks inside.
    fs::permissions(scene.scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    // Made ahead of any plant, because the name of the lock file is taken from this directory's
    // inode.
    fs::create_directory(scene.spool);
    ASSERT_TRUE(users.give(scene.spool, c.spoolOwner));
    testsupport::writeFile(scene.config, "aka 2:250/12\n");
    fs::create_directory(scene.locks);
    // Set explicitly because the umask would cut bits from the creation mode, and 0775 or 01777
    // have to arrive whole for the cases that turn on them.
    ASSERT_EQ(chmod(scene.locks.c_str(), c.lockDirectoryMode), 0);
    ASSERT_TRUE(users.give(scene.locks, c.lockDirectoryOwner));
    testsupport::writeFile(scene.precious, "the runner's own\n");
    ASSERT_EQ(chmod(scene.precious.c_str(), 0600), 0);
    ASSERT_TRUE(users.give(scene.precious, c.runner));
    // Planting comes last but before the two descriptions: a hard link raises the link count of
    // precious to 2, and that must already be in the picture the run is measured against.
    c.plant(scene, users, c.lockDirectoryOwner);
    const std::string preciousBefore = describe(scene.precious);
    const std::string plantedBefore = describe(scene.lockFile());

    testsupport::ProgramRun run{
        .binary = vossek.path(),
        .args = {"--wait", "0", scene.spool.string()},
        .workingDirectory = scene.scratch.path(),
        .environment = {{"ZANDREL", scene.config.string()}, {"ZANDREL_LOCKDIR", scene.locks.string()}},
        .user = users.runAs(c.runner)};
    const testsupport::ProgramResult result = testsupport::runProgram(run);
    EXPECT_EQ(describe(scene.precious), preciousBefore) << "a file of the runner's changed";
    const std::string err = programs::afterBanner(result.err, vossek);
    if (!c.refusal.empty()) {
      // The refusal's wording tells which of two messages to expect. "owned by user 4242" is about
      // the directory and appears in brackets behind "no lock directory"; "owned by another user"
      // does not begin with "owned by user", so it is about the file and follows the directory's
      // path directly.
      const bool directoryRefused =
          c.refusal.starts_with("owned by user") || c.refusal.starts_with("others") || c.refusal == "not a directory";
      const std::string why = directoryRefused ? "no lock directory (" + scene.locks.string() + ": " + c.refusal + ")"
                                               : scene.locks.string() + ": " + c.refusal;
      // Status 4 together with the line about no messages shows that the run went on to look at
      // the spool without a lock.
      EXPECT_EQ(result.status, 4);
      EXPECT_EQ(err, "vossek: cannot lock " + scene.spool.string() + ": " + why +
                         "; another run may work on it at the same time\nNo messages to process\n");
      EXPECT_EQ(describe(scene.lockFile()), plantedBefore) << "what stood at the lock's name changed";
      continue;
    }
    EXPECT_EQ(result.status, 0) << err;
    EXPECT_EQ(err, "No messages to process\n");
    struct stat lock {};
    ASSERT_EQ(lstat(scene.lockFile().c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    // Where root made the file it has to belong to the lock directory's owner, and where a file
    // was already there its owner has to stay.
    EXPECT_EQ(lock.st_uid, users.uid(c.lockFileOwner)) << "a lock file changed hands";
    if (plantedBefore == "<missing>") {
      // Only asked of a file the run created, since the planted ones were given 0666 on purpose.
      EXPECT_EQ(lock.st_mode & 07777, 0600u);
    }
    // The match covers the whole file, so text left by an earlier run must have been replaced, not
    // added to. The file is still there after the run has ended.
    EXPECT_TRUE(std::regex_match(testsupport::readFile(scene.lockFile()), std::regex("[0-9]+ [0-9]+\n")));
    // The lock directory's owner's runs take the same lock.
    if (c.lockDirectoryOwner == Who::ordinary && c.runner != Who::ordinary) {
      // The same run again, now as the ordinary user and still with no time to wait. A 0600 file
      // left in root's hands could not be opened by that user, and this run would end with status
      // 4.
      run.user = users.runAs(Who::ordinary);
      EXPECT_EQ(testsupport::runProgram(run).status, 0) << "the owner's run cannot take the lock root made";
    }
  }
  if (tried == 0) GTEST_SKIP() << "no case can be played by this user";
}

// ---- The message directory's links ----

// A link in a shared area: a run follows only links that root or the
// running user made, as the last component of the path and as every link
// that component leads through; and what it opens is what it looked at.
struct AreaScene {
  // Builds everything but area() itself: the configuration already names that path, and each test
  // puts its own link or directory there. The checks are EXPECTs because a fatal assertion returns
  // from its function, which a constructor cannot do in that form.
  explicit AreaScene(const Users& users, Who runner) {
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& dir : {spool(), logs()}) {
      fs::create_directory(dir);
      EXPECT_TRUE(users.give(dir, runner));
    }
    fill(spool(), users, runner);
    testsupport::writeFile(config(), "aka 2:250/12\naka 2:251/99\nmail " + area().string() + "\nlog " +
                                         (logs() / "zandrel.log").string() + "\n");
  }
  // Messages both programs rewrite, the runner's.
  static void fill(const fs::path& dir, const Users& users, Who owner) {
    // Both messages are of a kind that either program rewrites, so a changed directory proves that
    // a run worked on it, and an unchanged one that it did not.
    for (int n = 1; n <= 2; ++n) {
      const fs::path message = dir / (std::to_string(n) + ".MSG");
      testsupport::writeFile(message,
                             testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                                           "From: user" + std::to_string(n) + "@example.org\r\n"));
      EXPECT_TRUE(users.give(message, owner));
    }
  }
  // Hands the directory to each program in its own way: vossek gets it as an argument, zandrel
  // through a rewritten mail line. An empty value means area(). The rewritten configuration stays
  // on disk and is not put back for a later call with area(), so the plain path has to be run
  // first, as the test below does.
  testsupport::ProgramRun run(const Program& program, const Users& users, Who runner, std::string given = {}) const {
    if (given.empty()) given = area().string();
    testsupport::ProgramRun run{.binary = program.path(),
                                .args = {},
                                .workingDirectory = scratch.path(),
                                .environment = {{"ZANDREL", config().string()}, {"TZ", "UTC"}},
                                .user = users.runAs(runner)};
    if (program.takesDirectoryArgument) {
      run.args.push_back(given);
    } else if (given != area().string()) {
      testsupport::writeFile(config(),
                             "aka 2:250/12\nmail " + given + "\nlog " + (logs() / "zandrel.log").string() + "\n");
    }
    return run;
  }
  fs::path area() const { return scratch / "area"; }
  fs::path spool() const { return scratch / "spool"; }
  fs::path logs() const { return scratch / "logs"; }
  fs::path config() const { return scratch / "gate.cfg"; }
  testsupport::ScratchDir scratch;
};

// Every chain of links ends at the same spool, and only the owners of the links differ. One link
// of a third user anywhere in the chain is enough for a refusal, which is why root's own link to
// the ordinary user's link is refused while root's link alone is followed.
TEST(RunLock, AMessageDirectoryLinkedByAnotherUserIsRefusedByBothPrograms) {
  const Users users;
  struct Case {
    const char* what;
    Who runner;
    std::vector<Who> links;  // area, and each link it leads through to the spool, by owner
    bool refused;
  };
  const std::vector<Case> cases = {
      {"root, the ordinary user's link", Who::root, {Who::ordinary}, true},
      {"root, its own link", Who::root, {Who::root}, false},
      {"root, its own link to the ordinary user's link", Who::root, {Who::root, Who::ordinary}, true},
      {"the ordinary user, a stranger's link", Who::ordinary, {Who::stranger}, true},
      {"the ordinary user, root's link", Who::ordinary, {Who::root}, false},
      {"the ordinary user, its own link", Who::ordinary, {Who::ordinary}, false},
  };
  int tried = 0;
  for (const Program& program : {zandrel, vossek}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.what);
      const bool othersInvolved = c.runner != Who::ordinary ||
                                  std::any_of(c.links.begin(), c.links.end(), [](Who w) { return w != Who::ordinary; });
      if (!users.canRun(c.runner) || (othersInvolved && !users.canPlayEveryone())) continue;
      ++tried;
      const AreaScene scene(users, c.runner);
      // Relative targets, read from the directory that holds each link.
      for (std::size_t i = 0; i < c.links.size(); ++i) {
        // For the owners root and ordinary, area becomes root's link to "hop1", and hop1 the
        // ordinary user's link to "spool". With a single owner, area points straight to "spool".
        const fs::path link = i == 0 ? scene.area() : scene.scratch / ("hop" + std::to_string(i));
        const std::string target = i + 1 < c.links.size() ? "hop" + std::to_string(i + 1) : "spool";
        fs::create_directory_symlink(target, link);
        ASSERT_TRUE(users.give(link, c.links[i]));
      }
      const auto before = programs::spoolContents(scene.spool());
      // With a slash behind it the system resolves the link before looking at the name, so an
      // lstat of that path would show the directory and not the link. Both spellings must give the
      // same verdict, and the message repeats the path as it was given.
      for (const std::string& given : {scene.area().string(), scene.area().string() + "/"}) {
        const testsupport::ProgramResult result = testsupport::runProgram(scene.run(program, users, c.runner, given));
        if (c.refused) {
          EXPECT_EQ(result.status, 3);
          EXPECT_EQ(programs::afterBanner(result.err, program), std::string(program.name) + ": cannot read directory " +
                                                                    given +
                                                                    ": a symbolic link owned by another user\n");
          EXPECT_EQ(programs::spoolContents(scene.spool()), before);
        } else {
          EXPECT_EQ(result.status, 0) << result.err;
          EXPECT_NE(programs::spoolContents(scene.spool()), before) << "the spool was not worked on";
        }
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "no case can be played by this user";
}

// The swap happens between the run's look at the path and its use of it. The run must carry on in
// the directory it saw: the one swapped in holds messages it would rewrite and has the rights to
// rewrite, so any use of it would show.
TEST(RunLock, WhatIsOpenedIsTheDirectoryLookedAtWhateverIsSwappedMeanwhile) {
  const Users users;
  if (!users.canPlayEveryone()) GTEST_SKIP() << "needs root, to plant links of other users";
  // The run is held right behind its first look at "area", when it has
  // taken what stands there; then the name is swapped for a link of the
  // attacker's to a directory that only the runner may read.
  struct Case {
    const char* what;
    Who runner, attacker;
    bool areaALink;  // at the look: the runner's own link to the spool; else a directory
  };
  const std::vector<Case> cases = {
      {"root: a directory, then the ordinary user's link", Who::root, Who::ordinary, false},
      {"root: its own link, then the ordinary user's", Who::root, Who::ordinary, true},
      {"the user: a directory, then a stranger's link", Who::ordinary, Who::stranger, false},
      {"the user: its own link, then a stranger's", Who::ordinary, Who::stranger, true},
  };
  for (const Program& program : {zandrel, vossek}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.what);
      const AreaScene scene(users, c.runner);
      const fs::path secret = scene.scratch / "secret";
      fs::create_directory(secret);
      AreaScene::fill(secret, users, c.runner);
      ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
      ASSERT_TRUE(users.give(secret, c.runner));
      const fs::path looked = scene.scratch / "looked-at";
      if (c.areaALink) {
        fs::create_directory_symlink("spool", scene.area());
        ASSERT_TRUE(users.give(scene.area(), c.runner));
      } else {
        fs::rename(scene.spool(), scene.area());
      }
      // Where area was a link, the rename below moves only the link and the messages stay in
      // spool. Where it was the directory itself, the messages move with it to looked-at.
      const fs::path worked = c.areaALink ? scene.spool() : looked;
      const auto secretBefore = programs::spoolContents(secret);

      testsupport::HeldRun run(scene.run(program, users, c.runner), scene.scratch / "out", scene.scratch / "err",
                               testsupport::HoldPoint{.name = "area", .behindFirstCall = true});
      ASSERT_EQ(run.failure(), "");
      fs::rename(scene.area(), looked);
      fs::create_directory_symlink(secret, scene.area());
      ASSERT_TRUE(users.give(scene.area(), c.attacker));
      // Described after the swap and before the release, so that a difference found later was made
      // by the run once the name already led elsewhere.
      const auto lookedBefore = programs::spoolContents(worked);
      EXPECT_EQ(run.release(), 0) << testsupport::readFile(scene.scratch / "err");
      EXPECT_EQ(programs::spoolContents(secret), secretBefore) << "the run opened what was swapped in";
      EXPECT_NE(programs::spoolContents(worked), lookedBefore) << "the directory looked at was not worked on";
    }
  }
}

// The run starts inside the spool, so a program that took the empty name for the current directory
// would find two messages there and change them.
TEST(RunLock, AnEmptyDirectoryArgumentIsNoDirectory) {
  Spool spool;
  spool.putMessages(2);
  const auto before = programs::spoolContents(spool.dir());
  testsupport::ProgramRun run = spool.run(vossek);
  run.args = {""};
  run.workingDirectory = spool.dir();
  const testsupport::ProgramResult result = testsupport::runProgram(run);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(programs::afterBanner(result.err, vossek),
            "vossek: cannot read directory \"\": an empty name names no directory\n");
  EXPECT_EQ(programs::spoolContents(spool.dir()), before) << "the current directory was worked on";
}

// Root's runs and the spool owner's, with the lock directory missing
// under a directory anyone may add to (as /run/lock is): whichever runs
// first makes it, the other takes it without a word, and a run of either
// keeps the other out.
TEST(RunLock, RootAndTheSpoolOwnerShareTheLockDirectoryWhicheverMakesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root and as the spool's owner in turn";
  const std::optional<testsupport::ProgramRun::User> owner = testsupport::userBoundByPermissions();
  if (!owner) GTEST_SKIP() << "no user nobody to own the spool";
  // Wrapped in an optional so that it has the same type as owner and the two can trade places in
  // the choices below.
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
    // Anyone may add an entry here, and the sticky bit keeps users from removing each other's.
    // That is accepted for the parent, whereas a lock directory with this very mode is refused in
    // the table above.
    ASSERT_EQ(chmod(locks.c_str(), 01777), 0);
    // Only named, not created: the first run has to make it.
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

    // The first pass makes the directory and the second finds it made by the other user. Neither
    // may print a warning, in either order.
    for (const auto& user : {first, second}) {
      const testsupport::ProgramResult result = testsupport::runProgram(runAs(user, {}));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(programs::afterBanner(result.err, vossek), "") << "a warning about the lock";
    }
    struct stat facts {};
    ASSERT_EQ(lstat(lockDirectory.c_str(), &facts), 0);
    // Holds for both orders, so a directory that root's run made must have been handed to the
    // owner of the spool.
    EXPECT_EQ(facts.st_uid, owner->uid) << "the lock directory is not the spool owner's";

    // Each user holds the lock once while the other tries. Status 6 shows that the waiter could
    // reach the lock and found it taken; a lock it could not use would have given a warning and
    // status 4 instead.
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
