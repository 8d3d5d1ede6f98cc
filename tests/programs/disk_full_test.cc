// Both built programs on a full disk: a message whose rewrite would grow,
// or would fill a hole, is left as it was and named on standard error, the
// run goes on, and it ends with status 4.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "gatecommon/format/message_header.h"
#include "programs/both_programs.h"
#include "support/full_disk.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

using programs::Program;
using testsupport::readFile;
using testsupport::writeFile;

class FullDiskRun : public testsupport::FullDisk, public ::testing::WithParamInterface<Program> {
 protected:
  // The program of the parameter over the disk, which is its netmail
  // directory and its newsgroup area.
  testsupport::ProgramResult runOverTheDisk() const {
    const Program& program = GetParam();
    const std::filesystem::path config = scratch / "gate.cfg";
    writeFile(config, "aka 2:250/12\nmail " + disk().string() + "\nlog " + (scratch / "zandrel.log").string() + "\n");
    testsupport::ProgramRun run{.binary = program.path(),
                                .args = {},
                                .workingDirectory = scratch.path(),
                                .environment = {{"ZANDREL", config.string()}}};
    if (program.takesDirectoryArgument) run.args.push_back(disk().string());
    return testsupport::runProgram(run);
  }
};

TEST_P(FullDiskRun, AMessageThatWouldGrowIsLeftAsItWasAndTheRunGoesOn) {
  const Program& program = GetParam();
  const std::string grows = testsupport::onePageMessage();
  // Its rewrite stays inside the page it has.
  const std::string fits =
      testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway), "From: c@d.e\r\n");
  writeFile(disk() / "1.MSG", grows);
  writeFile(disk() / "2.MSG", fits);
  fill();
  const testsupport::ProgramResult result = runOverTheDisk();

  EXPECT_EQ(result.status, 4) << "a message not written back makes the run incomplete";
  EXPECT_EQ(readFile(disk() / "1.MSG"), grows);
  std::string warning = std::string("\r") + program.name + ": cannot write ";
  warning += (disk() / "1.MSG").string() + ": " + std::strerror(ENOSPC) + "\n";
  EXPECT_TRUE(result.err.ends_with(warning)) << result.err;
  EXPECT_EQ(result.err.find("cannot write"), result.err.rfind("cannot write")) << "one warning only: " << result.err;
  const std::string after = readFile(disk() / "2.MSG");
  ASSERT_GE(after.size(), 6u);
  EXPECT_EQ(after.substr(0, 6), std::string("c@d.e\0", 6)) << "the message that fits was not processed";
}

// A sparse message (see writeSparseMessage): its rewrite is shorter than
// the file but reaches into a hole, which takes a page the disk no longer
// has.
TEST_P(FullDiskRun, ASparseMessageIsLeftAsItWasAndTheFailureNamed) {
  const Program& program = GetParam();
  const std::string original = testsupport::writeSparseMessage(disk() / "1.MSG");
  fill();
  const testsupport::ProgramResult result = runOverTheDisk();

  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(readFile(disk() / "1.MSG"), original) << "the message is torn";
  std::string warning = std::string(program.name) + ": cannot write ";
  warning += (disk() / "1.MSG").string() + ": " + std::strerror(ENOSPC) + "\n";
  EXPECT_NE(result.err.find(warning), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FullDiskRun, programs::bothPrograms, programs::programName);

}  // namespace
