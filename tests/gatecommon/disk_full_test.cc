// A full disk: a rewrite that makes a message file longer must find no room
// and leave the message byte-identical, with the failure reported; one that
// needs no new room still goes through. The disk is a small tmpfs that the
// test mounts, which takes root; without it the tests are skipped.
#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gatecommon/message_base.h"
#include "gatecommon/message_header.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::makeHeader;
using testsupport::messageFileBytes;
using testsupport::readFile;
using testsupport::writeFile;

// tmpfs hands out room in pages: a file of up to one page keeps that page.
constexpr std::size_t page = 4096;

const testsupport::HeaderFields takenFields{.from = "Uucp", .to = "Sysop", .origNet = 250, .origNode = 12,
                                        .destNet = 250, .destNode = 12};

// A message of exactly one page whose text both programs lengthen: Zandrel
// appends a Via line, Vossek writes the CR LF and NUL that trimming adds.
std::string onePageMessage() {
  const std::string start = "From: a@b.c\r\n";
  return messageFileBytes(makeHeader(takenFields), start + std::string(page - gate::headerSize - start.size(), 'y'));
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk tests did not run";
    // A mount namespace of this test process's own, so that the mount is
    // gone with the process whatever happens; without one it is undone by
    // TearDown.
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    fs::create_directory(disk());
    if (mount("tmpfs", disk().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "); the full-disk tests did not run";
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) umount2(disk().c_str(), MNT_DETACH);
  }

  fs::path disk() const { return scratch / "disk"; }

  // Takes every page that is left.
  void fill() const {
    std::ofstream filler(disk() / "filler", std::ios::binary);
    const std::string chunk(page, 'f');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
    }
    std::ofstream probe(disk() / "probe", std::ios::binary);
    probe << 'p';
    probe.flush();
    ASSERT_FALSE(probe) << "the disk is not full";
  }

  testsupport::ScratchDir scratch;

 private:
  bool mounted_ = false;
};

TEST_F(FullDisk, WriteMessageLeavesTheMessageAsItWasWhenItFindsNoRoom) {
  const std::string original = onePageMessage();
  writeFile(disk() / "1.MSG", original);
  fill();
  gate::MessageBase base;
  base.messageDirectory = disk().string();
  ASSERT_EQ(gate::scanMessageDir(base), 1);
  gate::MessageRecord record;
  ASSERT_TRUE(gate::readMessage(base, record, 1));
  gate::setFieldText(record.header.fromUserName, "a@b.c");

  struct Case {
    const char* what;
    std::size_t textLength;
    gate::WriteStatus status;
  };
  const std::vector<Case> cases = {
      {"one byte past the page", page - gate::headerSize, gate::WriteStatus::failed},
      {"many pages", 10 * page, gate::WriteStatus::failed},
      {"just fills the page", page - gate::headerSize - 1, gate::WriteStatus::written},
      {"shorter", 100, gate::WriteStatus::written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = readFile(disk() / "1.MSG");
    const std::string text(c.textLength, 't');
    const gate::WriteResult result = gate::writeMessage(base, record, 1, text);
    EXPECT_EQ(result.status, c.status);
    if (c.status == gate::WriteStatus::failed) {
      EXPECT_EQ(result.error, ENOSPC) << std::strerror(result.error);
      EXPECT_FALSE(result) << "a failed write counts as not written";
      EXPECT_EQ(readFile(disk() / "1.MSG"), before) << "the message changed on a full disk";
    } else {
      std::string expected = messageFileBytes(record.header, text + '\0');
      if (before.size() > expected.size()) expected += before.substr(expected.size());
      EXPECT_EQ(readFile(disk() / "1.MSG"), expected);
    }
  }
}

struct Program {
  const char* name;
  const char* binary;
  bool takesDirectoryArgument;
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class FullDiskRun : public FullDisk, public ::testing::WithParamInterface<Program> {};

TEST_P(FullDiskRun, AMessageThatWouldGrowIsLeftAsItWasAndTheRunGoesOn) {
  const Program& program = GetParam();
  const std::string grows = onePageMessage();
  // Its rewrite stays inside the page it has.
  const std::string fits = messageFileBytes(makeHeader(takenFields), "From: c@d.e\r\n");
  writeFile(disk() / "1.MSG", grows);
  writeFile(disk() / "2.MSG", fits);
  fill();
  const fs::path config = scratch / "gate.cfg";
  writeFile(config, "aka 2:250/12\nmail " + disk().string() + "\nlog " + (scratch / "zandrel.log").string() + "\n");

  testsupport::ProgramRun run{.binary = program.binary,
                              .args = {},
                              .workingDirectory = scratch.path(),
                              .environment = {{"ZANDREL", config.string()}}};
  if (program.takesDirectoryArgument) run.args.push_back(disk().string());
  const testsupport::ProgramResult result = testsupport::runProgram(run);

  EXPECT_EQ(result.status, 0) << "a failed write does not change the exit status";
  EXPECT_EQ(readFile(disk() / "1.MSG"), grows);
  const std::string warning =
      "\r" + std::string(program.name) + ": cannot write " + (disk() / "1.MSG").string() + ": " + std::strerror(ENOSPC) + "\n";
  EXPECT_TRUE(result.err.ends_with(warning)) << result.err;
  EXPECT_EQ(result.err.find("cannot write"), result.err.rfind("cannot write")) << "one warning only: " << result.err;
  const std::string after = readFile(disk() / "2.MSG");
  ASSERT_GE(after.size(), 6u);
  EXPECT_EQ(after.substr(0, 6), std::string("c@d.e\0", 6)) << "the message that fits was not processed";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FullDiskRun,
                         ::testing::Values(Program{"zandrel", ZANDREL_BINARY, false},
                                           Program{"vossek", VOSSEK_BINARY, true}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
