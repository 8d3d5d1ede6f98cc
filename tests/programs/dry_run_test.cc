// --dry-run of both programs: a whole run that writes no message and no
// log. Each test runs the dry run on one spool and a real run on a copy of
// it, and compares: the dry run must leave every byte as it was and tell
// what the real run did, with the same exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "programs/both_programs.h"
#include "programs/spool.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;
using programs::Spool;
using testsupport::readFile;

const Program zandrel{"zandrel", false};
const Program vossek{"vossek", true};

// Every file under the directory, exactly as stored.
std::map<std::string, std::string> everyByte(const fs::path& root) {
  return testsupport::everythingUnder(root, testsupport::Modes::left);
}

testsupport::ProgramRun dryRun(const Spool& spool, const Program& program) {
  testsupport::ProgramRun run = spool.run(program);
  run.args.push_back("--dry-run");
  return run;
}

// The text with the spool's own directory written as {ROOT}, so that what
// two spools' runs say can be compared.
std::string inRoot(std::string text, const Spool& spool) {
  const std::string root = spool.root().string();
  for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "{ROOT}");
  return text;
}

// Vossek's dry run names each message a real run would change, right
// behind its progress text; those lines are taken out, the rest is the
// console of a real run.
std::set<std::string> takeOutChangeLines(std::string& out) {
  std::set<std::string> named;
  const std::string mark = " would change\n";
  for (std::size_t end; (end = out.find(mark)) != std::string::npos;) {
    const std::size_t start = out.rfind('\r', end);
    const std::string path = out.substr(start + 1, end - start - 1);
    EXPECT_TRUE(out.substr(0, start).ends_with("\r#" + fs::path(path).stem().string())) << path;
    named.insert(path);
    out.erase(start, end + mark.size() - start);
  }
  return named;
}

class DryRun : public ::testing::TestWithParam<Program> {};

TEST_P(DryRun, LeavesEveryByteAsItWasAndTellsWhatARealRunDoes) {
  const Program& program = GetParam();
  const Spool spool;
  spool.putMessages(30);
  // Marked read-only by the sysop: a real run passes it over silently.
  testsupport::writeFile(spool.message(31), readFile(spool.message(1)));
  fs::permissions(spool.message(31), fs::perms::owner_read | fs::perms::others_read);
  // Sent: never changed by either program.
  testsupport::writeFile(
      spool.message(32),
      testsupport::messageFileBytes(
          testsupport::makeHeader({.from = "Uucp", .origNet = 250, .origNode = 12, .attribute = gate::attribute::sent}),
          "From: sent@example.org\r\n"));
  testsupport::writeFile(spool.log(), "an earlier run\n");
  const Spool copy;
  spool.copyTo(copy);
  fs::permissions(copy.message(31), fs::perms::owner_read | fs::perms::others_read);
  testsupport::writeFile(copy.log(), "an earlier run\n");
  const std::map<std::string, std::string> before = everyByte(spool.root());
  const std::map<std::string, std::string> copyBefore = everyByte(copy.dir());

  testsupport::ProgramResult dry = testsupport::runProgram(dryRun(spool, program));
  const testsupport::ProgramResult real = testsupport::runProgram(copy.run(program));

  EXPECT_EQ(everyByte(spool.root()), before) << "the dry run wrote or created a file";
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(dry.status, real.status);
  EXPECT_EQ(inRoot(programs::afterBanner(dry.err, program), spool),
            inRoot(programs::afterBanner(real.err, program), copy));
  if (!program.takesDirectoryArgument) {
    EXPECT_NE(readFile(copy.log()), "an earlier run\n") << "the real run logged nothing: a test that tells nothing";
  }

  std::set<std::string> changed;
  for (const auto& [name, bytes] : everyByte(copy.dir()))
    if (bytes != copyBefore.at(name)) changed.insert(inRoot((copy.dir() / name).string(), copy));
  ASSERT_FALSE(changed.empty());
  if (program.takesDirectoryArgument) {
    std::set<std::string> named;
    for (const std::string& path : takeOutChangeLines(dry.out)) named.insert(inRoot(path, spool));
    EXPECT_EQ(named, changed) << "not the messages a real run changed";
  }
  // Zandrel's remap lines, and every progress text, as the real run's.
  EXPECT_EQ(dry.out, real.out);
}

TEST_P(DryRun, EndsWithTheStatusARealRunEndsWith) {
  const Program& program = GetParam();
  struct Case {
    const char* what;
    std::function<void(const Spool&)> prepare;
    int status;
    bool zandrelOnly = false;
    bool needsPermissions = false;
  };
  const std::vector<Case> cases = {
      {"no log yet, which a real run creates", [](const Spool& s) { s.putMessages(3); }, 0},
      {"a directory that is not there", [](const Spool& s) { fs::remove(s.dir()); }, 3},
      {"a message this user may not write",
       [](const Spool& s) {
         s.putMessages(3);
         // Others may enter and read, and write the log; write for the
         // group only keeps the message from being the read-only mark.
         fs::permissions(s.root(), fs::perms::all);
         fs::permissions(s.dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         for (int n = 1; n <= 3; ++n)
           fs::permissions(s.message(n), fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read);
         testsupport::writeFile(s.log(), "");
         fs::permissions(s.log(),
                         fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
       },
       4, false, true},
      {"a log that is a symbolic link",
       [](const Spool& s) {
         s.putMessages(3);
         testsupport::writeFile(s.root() / "elsewhere", "");
         fs::create_symlink(s.root() / "elsewhere", s.log());
       },
       4, true},
      {"a log in a directory that is not there",
       [](const Spool& s) {
         s.putMessages(3);
         testsupport::writeFile(s.config(), "aka 2:250/12\nmail " + s.dir().string() + "\nlog " +
                                                (s.root() / "gone" / "zandrel.log").string() + "\n");
       },
       4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.zandrelOnly && program.takesDirectoryArgument) continue;
    if (c.needsPermissions && !testsupport::permissionsCount()) continue;
    const Spool spool, copy;
    c.prepare(spool);
    c.prepare(copy);
    const std::map<std::string, std::string> before = everyByte(spool.root());
    testsupport::ProgramRun dryRunOfSpool = dryRun(spool, program), realRun = copy.run(program);
    if (c.needsPermissions) dryRunOfSpool.user = realRun.user = testsupport::userBoundByPermissions();

    testsupport::ProgramResult dry = testsupport::runProgram(dryRunOfSpool);
    const testsupport::ProgramResult real = testsupport::runProgram(realRun);
    EXPECT_EQ(real.status, c.status) << real.err;
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(inRoot(programs::afterBanner(dry.err, program), spool),
              inRoot(programs::afterBanner(real.err, program), copy));
    takeOutChangeLines(dry.out);
    EXPECT_EQ(dry.out, real.out);
    EXPECT_EQ(everyByte(spool.root()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, DryRun, programs::bothPrograms, programs::programName);

// A dry run waits for a real run that holds the directory, as a second run
// does, but lets go of the lock before its pass: a real run never waits for
// it. Both are held in the middle of their passes to meet on any machine.
TEST(DryRunLock, WaitsForARealRunAndNeverMakesOneWait) {
  Spool spool;
  spool.putMessages(20);
  const std::string waiting = "vossek: waiting for another run on " + spool.dir().string() + "\n";
  {
    testsupport::HeldRun real(spool.run(zandrel), spool.root() / "real.out", spool.root() / "real.err");
    ASSERT_EQ(real.failure(), "");
    testsupport::BackgroundRun dry(dryRun(spool, vossek), spool.root() / "dry.out");
    ASSERT_TRUE(dry.waitForError(waiting)) << "the dry run did not wait for the real one";
    EXPECT_EQ(real.release(), 0);
    const testsupport::ProgramResult result = dry.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(programs::afterBanner(result.err, vossek), waiting);
  }
  {
    testsupport::HeldRun dry(dryRun(spool, zandrel), spool.root() / "dry.out", spool.root() / "dry.err", "5.MSG");
    ASSERT_EQ(dry.failure(), "");
    // The directory is free while the dry run is in its pass.
    const int fd = open(spool.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the dry run holds the directory";
    close(fd);
    const testsupport::ProgramResult real = testsupport::runProgram(spool.run(vossek));
    EXPECT_EQ(real.status, 0);
    EXPECT_EQ(programs::afterBanner(real.err, vossek), "") << "the real run waited";
    EXPECT_EQ(dry.release(), 0);
  }
}

}  // namespace
