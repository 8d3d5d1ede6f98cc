// The sysop's three ways of running a program on one spool: --check, a dry
// run and the run itself. Whatever makes a run end with status 3 or 4,
// --check names in the run's own words and ends with 2; where --check finds
// nothing, the run ends with 0 (or waits for the run before it); the dry run
// ends as the run does and says what it says. A run with --quiet, as the
// timers and cron make it, ends as the run does and writes its warnings and
// nothing else. Each situation is run as the user the suite runs as and,
// where that is root, as an ordinary user too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "programs/both_programs.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::ProgramRun;
using testsupport::writeFile;
using User = std::optional<ProgramRun::User>;

// A spool, its configuration and its log in a scratch directory that
// belongs to the user the runs are made as.
class Site {
 public:
  explicit Site(User user) : user_(user) {
    fs::permissions(root(), fs::perms::all);
    fs::create_directory(spool());
    config("");
  }
  ~Site() {
    // A message made read-only or a directory closed to its owner must
    // not keep the scratch directory from going.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root(), ignored))
      if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  const fs::path& root() const { return scratch_.path(); }
  fs::path spool() const { return root() / "spool"; }
  fs::path log() const { return root() / "zandrel.log"; }
  fs::path message(int n) const { return spool() / (std::to_string(n) + ".MSG"); }
  User user() const { return user_; }

  void config(const std::string& more) const {
    writeFile(root() / "gate.cfg", "uname gate\naka 2:250/12\nmail " + directoryArgument.value_or(spool().string()) +
                                       "\nlog " + log().string() + "\n" + more);
  }

  // Inbound mail from the gateway, which both programs rewrite.
  void putInbound(int count) const {
    for (int n = 1; n <= count; ++n)
      writeFile(message(n), testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                                          "From: user" + std::to_string(n) + "@example.org\r\n"));
  }

  // Everything made so far belongs to the user the runs are made as, but
  // what belongs to a third user, a spool user other than root and the
  // runner (only root can give it to one).
  void handOver() const {
    if (user_) {
      for (const auto& entry : fs::recursive_directory_iterator(root()))
        EXPECT_EQ(::lchown(entry.path().c_str(), user_->uid, user_->gid), 0) << entry.path();
      EXPECT_EQ(::lchown(root().c_str(), user_->uid, user_->gid), 0) << root();
    }
    for (const fs::path& path : othersOwn) EXPECT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0) << path;
  }
  static constexpr uid_t otherUser = 54321;
  std::vector<fs::path> othersOwn;

  ProgramRun run(const programs::Program& program, std::vector<std::string> options) const {
    ProgramRun run{.binary = program.path(),
                   .args = std::move(options),
                   .workingDirectory = root(),
                   .environment = {{"ZANDREL", (root() / "gate.cfg").string()}, {"TZ", "UTC"}},
                   .user = user_};
    if (program.takesDirectoryArgument) run.args.push_back(directoryArgument.value_or(spool().string()));
    return run;
  }

  // Vossek's argument and zandrel's mail key, when they are not the spool
  // (set before config()).
  std::optional<std::string> directoryArgument;
  // The environment's lock directory, when it is not the suite's own.
  std::optional<std::string> lockDirectory;

 private:
  testsupport::ScratchDir scratch_;
  User user_;
};

// The lines a run wrote on standard error that name a problem, without
// the program's name: the banner, the authorship line and the wait are not.
std::vector<std::string> warnings(const std::string& err, std::string_view program) {
  std::vector<std::string> lines;
  const std::string prefix = std::string(program) + ": ";
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + at, end - at);
    at = end + 1;
    if (line.starts_with('\r')) line.remove_prefix(1);
    if (!line.starts_with(prefix) || line.find("waiting for another run") != std::string_view::npos) continue;
    lines.emplace_back(line.substr(prefix.size()));
  }
  return lines;
}

struct Situation {
  const char* what;
  bool zandrel = true, vossek = true;
  std::function<void(Site&)> prepare;
  // The run's status as root and as an ordinary user (a run as root may
  // write what an ordinary user may not).
  int asRoot = 0, asUser = 0;
  // A line --check shows beside its problems, or one it shows as a problem
  // though the run ends with 0.
  std::string checkLine = {};
  int checkStatus = -1;  // -1: as the run's status tells (2 after 3 or 4, else 0)
  bool needsRoot = false;  // to give a file to a third user
};

// Holds the lock of the spool's directory, as a run of another sysop's
// script would, with its process id and start time in the file.
class LockHolder {
 public:
  LockHolder(const fs::path& lockDirectory, const fs::path& spool, User user) {
    struct stat facts {};
    EXPECT_EQ(::stat(spool.c_str(), &facts), 0);
    const fs::path name = lockDirectory / (std::to_string(facts.st_dev) + "-" + std::to_string(facts.st_ino) + ".lock");
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0) << name;
    if (user) {
      EXPECT_EQ(::fchown(fd_, user->uid, user->gid), 0);
    }
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    const std::string holder = std::to_string(::getpid()) + " 0\n";
    EXPECT_EQ(::pwrite(fd_, holder.data(), holder.size(), 0), static_cast<ssize_t>(holder.size()));
  }
  ~LockHolder() { ::close(fd_); }

 private:
  int fd_ = -1;
};

const std::vector<Situation>& situations() {
  static const std::vector<Situation> all = {
      {.what = "a healthy spool", .prepare = [](Site& site) { site.putInbound(3); }},
      {.what = "a missing directory",
       .prepare = [](Site& site) { fs::remove(site.spool()); },
       .asRoot = 3,
       .asUser = 3},
      {.what = "a message directory that is another user's symbolic link",
       .prepare =
           [](Site& site) {
             fs::create_directory(site.root() / "elsewhere");
             fs::create_directory_symlink(site.root() / "elsewhere", site.root() / "planted");
             site.othersOwn.push_back(site.root() / "planted");
             site.directoryArgument = (site.root() / "planted").string();
             site.config("");
           },
       .asRoot = 3,
       .asUser = 3,
       .needsRoot = true},
      {.what = "an empty directory argument",
       .zandrel = false,
       .prepare = [](Site& site) { site.directoryArgument = ""; },
       .asRoot = 3,
       .asUser = 3},
      {.what = "no usable lock directory",
       .prepare =
           [](Site& site) {
             site.putInbound(1);
             fs::create_directory(site.root() / "open-locks");
             fs::permissions(site.root() / "open-locks", fs::perms::all);
             site.lockDirectory = (site.root() / "open-locks").string();
           },
       .asRoot = 4,
       .asUser = 4},
      {.what = "a log that is a directory",
       .vossek = false,
       .prepare =
           [](Site& site) {
             site.putInbound(1);
             fs::create_directory(site.log());
           },
       .asRoot = 4,
       .asUser = 4},
      {.what = "a log its owner marked read-only",
       .vossek = false,
       .prepare =
           [](Site& site) {
             site.putInbound(1);
             writeFile(site.log(), "");
             fs::permissions(site.log(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
           },
       .asRoot = 0,
       .asUser = 4},
      {.what = "messages only their group may write",
       .prepare =
           [](Site& site) {
             site.putInbound(2);
             for (int n : {1, 2})
               fs::permissions(site.message(n), fs::perms::owner_read | fs::perms::group_read |
                                                    fs::perms::group_write | fs::perms::others_read);
           },
       .asRoot = 0,
       .asUser = 4},
      {.what = "a message marked read-only",
       .prepare =
           [](Site& site) {
             site.putInbound(2);
             fs::permissions(site.message(2), fs::perms::owner_read | fs::perms::others_read);
           },
       .checkLine = "1 a rule would change is marked read-only (no write permission bit): passed over"},
      {.what = "a message over maxsize that a rule would take",
       .prepare =
           [](Site& site) {
             site.config("maxsize 20\n");
             site.putInbound(1);
             writeFile(site.message(2),
                       testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                                     "From: someone.with.a.long.name@example.org\r\n"));
           },
       .asRoot = 4,
       .asUser = 4},
      {.what = "mail the tosser left as received mail",
       .vossek = false,
       .prepare =
           [](Site& site) {
             writeFile(site.message(1),
                       testsupport::messageFileBytes(
                           testsupport::makeHeader({.from = "Down",
                                                    .to = "joe@example.com",
                                                    .origNet = 250,
                                                    .origNode = 30,
                                                    .destNet = 250,
                                                    .destNode = 12,
                                                    .attribute = gate::attribute::sent}),
                           "Hi\r\n"));
           },
       .checkLine = "/spool/1.MSG: mail to joe@example.com was tossed as received mail",
       .checkStatus = 2},
  };
  return all;
}

class ThreeWays : public testing::TestWithParam<programs::Program> {
 protected:
  void runAll(User user) {
    const programs::Program& program = GetParam();
    const bool asRoot = !user && ::geteuid() == 0;
    for (const Situation& s : situations()) {
      if (!(std::string_view(program.name) == "zandrel" ? s.zandrel : s.vossek)) continue;
      if (s.needsRoot && ::geteuid() != 0) continue;
      SCOPED_TRACE(std::string(s.what) + (user ? ", as an ordinary user" : ", as the suite's user"));
      Site site(user), quietSite(user);
      for (Site* each : {&site, &quietSite}) {
        s.prepare(*each);
        each->handOver();
      }
      const auto withLock = [&](ProgramRun run) {
        if (site.lockDirectory) run.environment["ZANDREL_LOCKDIR"] = *site.lockDirectory;
        return run;
      };
      const auto before = testsupport::everythingUnder(site.root(), testsupport::Modes::shown);
      const ProgramResult check = testsupport::runProgram(withLock(site.run(program, {"--check"})));
      const ProgramResult dry = testsupport::runProgram(withLock(site.run(program, {"--dry-run"})));
      EXPECT_EQ(testsupport::everythingUnder(site.root(), testsupport::Modes::shown), before)
          << "--check or --dry-run changed a file";
      const ProgramResult run = testsupport::runProgram(withLock(site.run(program, {})));
      const int expected = asRoot ? s.asRoot : s.asUser;
      EXPECT_EQ(run.status, expected) << run.err;
      EXPECT_EQ(dry.status, run.status) << dry.err;
      EXPECT_EQ(warnings(dry.err, program.name), warnings(run.err, program.name));
      const bool runFailed = run.status == 3 || run.status == 4;
      EXPECT_EQ(check.status, s.checkStatus >= 0 ? s.checkStatus : runFailed ? 2 : 0) << check.out << check.err;
      if (!s.checkLine.empty()) {
        EXPECT_NE(check.out.find(s.checkLine), std::string::npos) << check.out;
      }
      // The run's every warning is a problem of the check, in its words.
      for (const std::string& warning : warnings(run.err, program.name)) {
        const std::string problem =
            "  problem: " + warning + (run.status == 3 ? "; a run stops with status 3" : "") + "\n";
        EXPECT_NE(check.out.find(problem), std::string::npos) << problem << "\nnot in\n" << check.out;
      }
      if (check.status == 0) {
        EXPECT_EQ(run.status, 0);
      }
      const ProgramResult quiet = testsupport::runProgram(withLock(quietSite.run(program, {"--quiet"})));
      EXPECT_EQ(quiet.status, run.status);
      EXPECT_EQ(quiet.out, "");
      std::string warned;
      for (const std::string& warning : warnings(run.err, program.name))
        warned += std::string(program.name) + ": " + warning + "\n";
      // The same lines, of the other site's files.
      std::string quietErr = quiet.err;
      const std::string quietRoot = quietSite.root().string(), root = site.root().string();
      for (std::size_t at = 0; (at = quietErr.find(quietRoot, at)) != std::string::npos; at += root.size())
        quietErr.replace(at, quietRoot.size(), root);
      EXPECT_EQ(quietErr, warned) << "a quiet run says what names a problem, and nothing else";
    }
  }
};

TEST_P(ThreeWays, CheckAndDryRunFindWhatTheRunMeets) { runAll(std::nullopt); }

TEST_P(ThreeWays, CheckAndDryRunFindWhatTheRunMeetsForAnOrdinaryUser) {
  const User user = testsupport::userBoundByPermissions();
  if (!user) GTEST_SKIP() << "the suite runs as an ordinary user: the other test is this one";
  runAll(user);
}

// The lock held by another run: --check says by whom and finds nothing
// wrong; the run and the dry run, told not to wait, end with 6.
TEST_P(ThreeWays, AHeldLockIsNamedByCheckAndEndsTheRunsThatWillNotWait) {
  const programs::Program& program = GetParam();
  std::vector<User> users = {std::nullopt};
  if (const User other = testsupport::userBoundByPermissions()) users.push_back(other);
  for (const User& user : users) {
    SCOPED_TRACE(user ? "as an ordinary user" : "as the suite's user");
    Site site(user);
    site.putInbound(1);
    site.handOver();
    const LockHolder holder(testsupport::lockDirectoryFor(user), site.spool(), user);
    const ProgramResult check = testsupport::runProgram(site.run(program, {"--check"}));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("  in use: held by process " + std::to_string(::getpid()) + " since "), std::string::npos)
        << check.out;
    for (const char* mode : {"--dry-run", ""}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> options = {"--wait", "0"};
      if (*mode != '\0') options.emplace_back(mode);
      const ProgramResult run = testsupport::runProgram(site.run(program, options));
      EXPECT_EQ(run.status, 6) << run.err;
    }
    const ProgramResult quiet = testsupport::runProgram(site.run(program, {"--wait", "0", "--quiet"}));
    EXPECT_EQ(quiet.status, 6);
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(quiet.err.starts_with(std::string(program.name) + ": " + site.spool().string() +
                                      " is in use by process " + std::to_string(::getpid()) + " since "))
        << quiet.err;
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ThreeWays, programs::bothPrograms, programs::programName);

}  // namespace
