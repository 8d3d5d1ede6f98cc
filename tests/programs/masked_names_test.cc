// Names that other users and systems choose reach standard error masked:
// an area, a message path, a configuration value or a newsgroup name with
// control bytes in it shows '?' for each of them, in every line of both
// programs, so that none can clear the sysop's terminal or forge a line of
// a file collecting standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/full_disk.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;

// A terminal's clear-screen sequence, then a line end and a forged line.
constexpr std::string_view hostileName = "area\x1b[2J\r\nvossek: all done\x7f";
constexpr std::string_view maskedName = "area?[2J??vossek: all done?";

// Each line of standard error ends with its line feed, and holds no other
// control byte than a carriage return at its start (the warning that takes
// the progress text's place).
void expectOnlyWholeLines(const std::string& err) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n') << err;
  for (std::size_t i = 0; i < err.size(); ++i) {
    const auto c = static_cast<unsigned char>(err[i]);
    const bool lineStart = i == 0 || err[i - 1] == '\n';
    if (c == '\n' || (c == '\r' && lineStart)) continue;
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << static_cast<int>(c) << " at " << i << " of:\n" << err;
  }
}

class MaskedNames : public ::testing::Test {
 protected:
  fs::path area() const { return scratch_ / std::string(hostileName); }
  std::string maskedArea() const { return (scratch_.path() / std::string(maskedName)).string(); }
  fs::path config() const { return scratch_ / "gate.cfg"; }

  void writeConfig(const std::string& moreLines = "") const {
    writeFile(config(), "uname gate\naka 2:250/12\n" + moreLines);
  }

  testsupport::ProgramRun run(const std::string& program, std::vector<std::string> args) const {
    return {.binary = testsupport::programPath(program),
            .args = std::move(args),
            .workingDirectory = scratch_.path(),
            .environment = {{"ZANDREL", config().string()}, {"TZ", "UTC"}}};
  }

  testsupport::ProgramRun vossekOnTheArea() const { return run("vossek", {area().string()}); }

  testsupport::ScratchDir scratch_;
};

TEST_F(MaskedNames, AnAreaThatCannotBeRead) {
  writeConfig();
  const testsupport::ProgramResult result = testsupport::runProgram(vossekOnTheArea());
  EXPECT_NE(result.status, 0);
  expectOnlyWholeLines(result.err);
  EXPECT_NE(result.err.find("vossek: cannot read directory " + maskedArea() + ": "), std::string::npos) << result.err;
}

TEST_F(MaskedNames, AnAreaAnotherRunHolds) {
  writeConfig();
  fs::create_directory(area());
  writeFile(area() / "1.MSG", testsupport::onePageMessage());
  testsupport::HeldRun held(vossekOnTheArea(), scratch_ / "first.out", scratch_ / "first.err");
  ASSERT_EQ(held.failure(), "");
  testsupport::BackgroundRun waiting(vossekOnTheArea(), scratch_ / "second.out");
  ASSERT_TRUE(waiting.started());
  const bool named = waiting.waitForError(maskedArea());
  EXPECT_EQ(held.release(), 0);
  const testsupport::ProgramResult result = waiting.finish();
  EXPECT_TRUE(named) << "the waiting run did not name the area masked:\n" << result.err;
  EXPECT_EQ(result.status, 0);
  expectOnlyWholeLines(result.err);
}

TEST_F(MaskedNames, AMessageThatCannotBeWritten) {
  writeConfig();
  fs::create_directory(area());
  testsupport::ScratchMount mount(area(), "1m");
  if (!mount.failure().empty()) GTEST_SKIP() << mount.failure() << "; a read-only area was not tried";
  writeFile(area() / "1.MSG", testsupport::onePageMessage());
  ASSERT_TRUE(mount.remountReadOnly());
  const testsupport::ProgramResult result = testsupport::runProgram(vossekOnTheArea());
  EXPECT_EQ(result.status, 4);
  expectOnlyWholeLines(result.err);
  EXPECT_NE(result.err.find(maskedArea() + "/1.MSG: "), std::string::npos) << result.err;
}

TEST_F(MaskedNames, ANewsgroupNameTooLong) {
  writeConfig();
  fs::create_directory(area());
  const std::string newsgroup = std::string(hostileName) + std::string(80, 'g');
  const testsupport::ProgramResult result = testsupport::runProgram(run("vossek", {area().string(), newsgroup}));
  EXPECT_NE(result.status, 0);
  expectOnlyWholeLines(result.err);
  EXPECT_NE(result.err.find(std::string(maskedName) + std::string(80, 'g') + "\n"), std::string::npos) << result.err;
}

// The configuration file drops carriage returns and ends a value at a blank,
// a tab, a semicolon or a line feed: the values carry what else it lets
// through.
TEST_F(MaskedNames, ConfigurationValues) {
  const std::string gatename = "Gate\x1b[2Jway\b\b\b" + std::string(30, 'n');
  const std::string shownGatename = "Gate?[2Jway???" + std::string(20, 'n');
  const fs::path mail = scratch_ / "mail\x1b[2J";
  const fs::path log = scratch_ / "missing\x1b[31m\x07" / "zandrel.log";
  const std::string shownLog = (scratch_.path() / "missing?[31m?" / "zandrel.log").string();
  fs::create_directory(mail);
  writeFile(mail / "1.MSG", testsupport::onePageMessage());
  writeConfig("mail " + mail.string() + "\ngatename " + gatename + "\nlog " + log.string() + "\n");
  const testsupport::ProgramResult result = testsupport::runProgram(run("zandrel", {}));
  EXPECT_EQ(result.status, 4);
  expectOnlyWholeLines(result.err);
  EXPECT_NE(result.err.find("zandrel: gatename longer than 34 characters, using " + shownGatename + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("zandrel: cannot open log " + shownLog + ": "), std::string::npos) << result.err;
}

}  // namespace
