// --quiet, as the timers and cron lines run the programs: a healthy run
// says nothing at all, on either stream, and a run that ends early still
// names why. (How each failure of a run reads under --quiet is in the
// three ways' table.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programs/both_programs.h"
#include "programs/spool.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;

class Quiet : public ::testing::TestWithParam<Program> {};

TEST_P(Quiet, AHealthyRunSaysNothingAndLogsAsEver) {
  const Program& program = GetParam();
  programs::Spool spool;
  spool.putMessages(6);
  testsupport::ProgramRun run = spool.run(program);
  run.args.insert(run.args.begin(), "--quiet");
  const testsupport::ProgramResult first = testsupport::runProgram(run);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  if (!program.takesDirectoryArgument) {
    EXPECT_NE(programs::fileOrNothing(spool.log()), "") << "the log is kept as ever";
  }
  // A second run has nothing to do, and a directory without messages
  // is no problem either.
  const testsupport::ProgramResult second = testsupport::runProgram(run);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out + second.err, "");
  for (const auto& entry : fs::directory_iterator(spool.dir())) fs::remove(entry.path());
  const testsupport::ProgramResult empty = testsupport::runProgram(run);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out + empty.err, "");
}

TEST_P(Quiet, WhatEndsARunBeforeItsPassIsStillSaid) {
  const Program& program = GetParam();
  const testsupport::ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string name = program.name;
  const std::vector<Case> cases = {
      {"no configuration", {"--quiet", "--config", "missing.cfg"}, 255,
       name + ": cannot read missing.cfg (named by --config): no such file\n"},
      {"an unknown option", {"--quiet", "--silent"}, 1, name + ": unknown option --silent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    if (program.takesDirectoryArgument) args.push_back("area");
    const testsupport::ProgramResult r = testsupport::runProgram(
        {.binary = program.path(), .args = args, .workingDirectory = dir.path(), .environment = {}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Quiet, programs::bothPrograms, programs::programName);

}  // namespace
