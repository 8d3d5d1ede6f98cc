// What a run cannot do is told, on standard error and in the exit status,
// by both programs: a configuration that cannot be read, a message that a
// rule took but that cannot be written back, a standard output that takes
// nothing. Nothing of it is taken for success, and nothing that did not
// happen is reported as done.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gatecommon/files/config.h"
#include "programs/both_programs.h"
#include "programs/spool.h"
#include "support/full_disk.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;
using programs::Spool;
using testsupport::readFile;

class RunFailures : public ::testing::TestWithParam<Program> {
 protected:
  bool zandrel() const { return !GetParam().takesDirectoryArgument; }
  std::string name() const { return GetParam().name; }
};

TEST_P(RunFailures, AConfigurationThatCannotBeReadEndsTheRunWithStatus255) {
  const Spool spool;
  spool.putMessages(3);
  const auto before = programs::spoolContents(spool.dir());
  testsupport::ProgramRun run = spool.run(GetParam());
  // Opens as a regular file; its first read fails (nothing is mapped at
  // address 0), as a read from a failing disk would.
  run.environment["ZANDREL"] = "/proc/self/mem";
  const testsupport::ProgramResult result = testsupport::runProgram(run);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(programs::afterBanner(result.err, GetParam()),
            name() + ": cannot read /proc/self/mem: " + std::strerror(EIO) + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(programs::spoolContents(spool.dir()), before);
  EXPECT_FALSE(fs::exists(spool.log()));
}

// ---- A message that cannot be written back ----

enum class Refusal { permissions, readOnlyFileSystem };

class UnwritableMessage : public ::testing::TestWithParam<std::tuple<Program, Refusal>> {};

TEST_P(UnwritableMessage, IsNamedOnEveryRunWithoutARemapLineAndTheStatusIs4) {
  const auto& [program, refusal] = GetParam();
  const bool zandrel = !program.takesDirectoryArgument;
  const Spool spool;
  spool.putMessages(2);
  // Message 2 has no write bit for anyone: the sysop's mark, passed over
  // silently however the file system stands.
  ASSERT_EQ(chmod(spool.message(2).c_str(), 0444), 0);
  testsupport::ProgramRun run = spool.run(program);
  std::optional<testsupport::ScratchMount> mount;
  int error = EACCES;
  if (refusal == Refusal::permissions) {
    if (geteuid() == 0) {
      // Root may write anything: the run is made as nobody, who may read
      // the spool and write the log, but write no message.
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) GTEST_SKIP() << "no user nobody to run as";
      run.user = testsupport::ProgramRun::User{nobody->pw_uid, nobody->pw_gid};
      testsupport::ProgramRun probe = run;
      probe.args = {"--version"};
      if (testsupport::runProgram(probe).status != 0)
        GTEST_SKIP() << "nobody cannot run " << run.binary << " where it lies; the refused write was not tried";
      fs::permissions(spool.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
      testsupport::writeFile(spool.log(), "");
      fs::permissions(spool.log(),
                      fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    } else {
      // Write for the group, not for the owner: not the mark, and refused.
      ASSERT_EQ(chmod(spool.message(1).c_str(), 0464), 0);
    }
  } else {
    error = EROFS;
    const fs::path staging = spool.root() / "staging";
    fs::rename(spool.dir(), staging);
    fs::create_directory(spool.dir());
    mount.emplace(spool.dir(), "1m");
    if (!mount->failure().empty()) GTEST_SKIP() << mount->failure() << "; a read-only spool was not tried";
    for (const fs::directory_entry& entry : fs::directory_iterator(staging))
      fs::copy(entry.path(), spool.dir() / entry.path().filename(), fs::copy_options::copy_symlinks);
    ASSERT_TRUE(mount->remountReadOnly()) << std::strerror(errno);
  }
  const auto before = programs::spoolContents(spool.dir());

  for (int turn = 1; turn <= 2; ++turn) {
    SCOPED_TRACE(turn);
    const testsupport::ProgramResult result = testsupport::runProgram(run);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(programs::afterBanner(result.err, program), std::string("\r") + program.name + ": cannot write " +
                                                              spool.message(1).string() + ": " + std::strerror(error) +
                                                              "\n");
    // Progress only: no remap line for a message that was not written.
    EXPECT_EQ(result.out, zandrel ? "\r#1    \r#2    \n" : "\r#1\r#2\r              \n");
    EXPECT_EQ(programs::fileOrNothing(spool.log()), "") << "logged, though not written";
    EXPECT_EQ(programs::spoolContents(spool.dir()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, UnwritableMessage,
                         ::testing::Combine(programs::bothPrograms,
                                            ::testing::Values(Refusal::permissions, Refusal::readOnlyFileSystem)),
                         [](const ::testing::TestParamInfo<std::tuple<Program, Refusal>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Refusal::permissions ? "_permissions"
                                                                                   : "_readOnlyFileSystem");
                         });

// ---- Standard output that takes nothing ----

TEST_P(RunFailures, AStandardOutputThatTakesNothingCostsTheConsoleLinesOnly) {
  // Enough for the console's buffer to go out several times in the middle
  // of the run, not only at its end.
  constexpr int count = 1200;
  struct Case {
    const char* what;
    bool brokenPipe;
    std::optional<fs::path> file;
    int error;
  };
  const std::vector<Case> cases = {
      {"a pipe whose reader has gone", true, std::nullopt, EPIPE},
      {"a full device", false, fs::path("/dev/full"), ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Spool spool;
    spool.putMessages(count);
    Spool whole;
    spool.copyTo(whole);
    ASSERT_EQ(testsupport::runProgram(whole.run(GetParam())).status, 0);

    testsupport::ProgramRun run = spool.run(GetParam());
    run.stdoutBrokenPipe = c.brokenPipe;
    run.stdoutTo = c.file;
    const testsupport::ProgramResult result = testsupport::runProgram(run);
    EXPECT_EQ(result.status, 4) << "a run that SIGPIPE ends has no status";
    const std::string told = programs::afterBanner(result.err, GetParam());
    const std::string line = name() + ": cannot write standard output: " + std::strerror(c.error) + "\n";
    EXPECT_TRUE(told == line || told == "\r" + line) << ::testing::PrintToString(told);
    // The whole directory was processed, the log kept.
    EXPECT_TRUE(programs::spoolContents(spool.dir()) == programs::spoolContents(whole.dir()));
    EXPECT_EQ(programs::fileOrNothing(spool.log()), programs::fileOrNothing(whole.log()));
  }
}

// ---- Warnings and console lines on one stream ----

TEST_P(RunFailures, AWarningComesBehindTheProgressBeforeItWhereBothStreamsMeet) {
  // Progress for more messages than the run gathers at a time, and mail a
  // rule would take but for its size in the middle: its warning.
  constexpr int count = 900;
  constexpr int tooLarge = 451;  // of the kind both programs take
  const std::string body = "From: big@example.org\r\n\r\n" + std::string(gate::defaultMaxsize, 'y') + "\r\n";
  const auto put = [&](const Spool& spool) {
    spool.putMessages(count);
    testsupport::writeFile(
        spool.message(tooLarge),
        testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway), body));
  };
  const auto warning = [&](const Spool& spool) {
    return "\r" + name() + ": " + spool.message(tooLarge).string() + " has " + std::to_string(body.size()) +
           " bytes of text, over maxsize " + std::to_string(gate::defaultMaxsize) + "; left as it is\n";
  };
  // Each stream on its own, from a spool made the same.
  const Spool apart;
  put(apart);
  const testsupport::ProgramResult separate = testsupport::runProgram(apart.run(GetParam()));
  ASSERT_EQ(separate.status, 4);
  ASSERT_TRUE(separate.err.ends_with(warning(apart))) << separate.err;
  const std::string startLines = separate.err.substr(0, separate.err.size() - warning(apart).size());
  const std::string mark = "\r#" + std::to_string(tooLarge) + (name() == "zandrel" ? "    " : "");
  const std::size_t behindMark = separate.out.find(mark);
  ASSERT_NE(behindMark, std::string::npos);

  const Spool spool;
  put(spool);
  testsupport::ProgramRun run = spool.run(GetParam());
  run.stdoutTo = spool.root() / "console";
  run.stderrWithStdout = true;
  EXPECT_EQ(testsupport::runProgram(run).status, 4);
  const std::string expected = startLines + separate.out.substr(0, behindMark + mark.size()) + warning(spool) +
                               separate.out.substr(behindMark + mark.size());
  EXPECT_EQ(testsupport::readFile(spool.root() / "console"), expected);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, RunFailures, programs::bothPrograms, programs::programName);

}  // namespace
