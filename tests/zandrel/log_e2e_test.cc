// The log of a zandrel run when something other than a regular file stands
// at its name, or its disk is full: a planted link or FIFO must neither
// redirect the lines nor block the run, the log never ends in a torn line,
// and a record not kept is told once and ends the run with status 4.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/full_disk.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

TEST(ZandrelLog, WhatIsNoRegularFileIsRefusedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& root)> plant;  // gives the log's path
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a file",
       [](const fs::path& root) {
         writeFile(root / "target", "not a log\n");
         fs::create_symlink(root / "target", root / "remap.log");
         return (root / "remap.log").string();
       }},
      {"a dangling symbolic link",
       [](const fs::path& root) {
         fs::create_symlink(root / "created", root / "remap.log");
         return (root / "remap.log").string();
       }},
      {"a FIFO that nobody reads",
       [](const fs::path& root) {
         mkfifo((root / "remap.log").c_str(), 0644);
         return (root / "remap.log").string();
       }},
      {"a device that is always full", [](const fs::path&) { return std::string("/dev/full"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::ScratchDir root;
    const std::string log = c.plant(root.path());
    writeFile(root / "zandrel.cfg", "mail netmail\naka 2:250/12\nlog " + log + "\n");
    fs::create_directory(root / "netmail");
    writeFile(
        root / "netmail" / "1.MSG",
        testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway), "From: a@b.c\r\n"));
    const testsupport::ProgramResult result = testsupport::runProgram({.binary = testsupport::programPath("zandrel"),
                                                                       .args = {},
                                                                       .workingDirectory = root.path(),
                                                                       .environment = {},
                                                                       .timeoutSeconds = 10});

    EXPECT_EQ(result.status, 4) << "the sysop's record was not kept";
    EXPECT_NE(result.err.find("zandrel: cannot open log " + log + ": not a regular file\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("a@b.c"), std::string::npos) << "the remap line left the console: " << result.out;
    EXPECT_EQ(readFile(root / "netmail" / "1.MSG").substr(0, 6), std::string("a@b.c\0", 6));
    if (fs::exists(root / "target")) {
      EXPECT_EQ(readFile(root / "target"), "not a log\n");
    }
    EXPECT_FALSE(fs::exists(root / "created"));
  }
}

using LogOnAFullDisk = testsupport::FullDisk;

TEST_F(LogOnAFullDisk, TheFailureIsToldOnceAndTheLogHoldsWholeLinesOnly) {
  // Lines enough for more than the page that the earlier run's line
  // leaves room in; each is about 70 bytes.
  constexpr int count = 150;
  struct Case {
    const char* what;
    std::string earlier;  // what the log held before the run, or nothing: it is made on the full disk
  };
  const std::vector<Case> cases = {
      {"a new log, no room at all", ""},
      {"room for a part of the lines", "an earlier run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = scratch / c.what;
    fs::create_directories(root / "netmail");
    const fs::path log = disk() / "remap.log";
    fs::remove(log);
    if (!c.earlier.empty()) writeFile(log, c.earlier);
    fill();
    writeFile(root / "zandrel.cfg", "mail netmail\naka 2:250/12\nlog " + log.string() + "\n");
    for (int n = 1; n <= count; ++n)
      writeFile(root / "netmail" / (std::to_string(n) + ".MSG"),
                testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                              "From: user" + std::to_string(n) + "@example.org\r\n"));
    const testsupport::ProgramResult result = testsupport::runProgram(
        {.binary = testsupport::programPath("zandrel"), .args = {}, .workingDirectory = root, .environment = {}});

    EXPECT_EQ(result.status, 4) << "the sysop's record was not kept";
    const std::string told = "zandrel: cannot write log " + log.string() + ": " + std::strerror(ENOSPC) + "\n";
    EXPECT_TRUE(result.err.ends_with("\n" + told)) << result.err;
    EXPECT_EQ(result.err.find(told), result.err.rfind(told)) << "told more than once";
    // Every message was remapped and shown on the console all the same.
    std::size_t shown = 0;
    for (std::size_t at = result.out.find("<= user"); at != std::string::npos; at = result.out.find("<= user", at + 1))
      ++shown;
    EXPECT_EQ(shown, static_cast<std::size_t>(count));
    EXPECT_EQ(readFile(root / "netmail" / "150.MSG").substr(0, 20), std::string("user150@example.org\0", 20));

    const std::string kept = readFile(log);
    ASSERT_TRUE(kept.starts_with(c.earlier));
    const std::string added = kept.substr(c.earlier.size());
    if (c.earlier.empty()) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_GT(std::count(added.begin(), added.end(), '\n'), 10) << "the room was not used";
    }
    EXPECT_TRUE(added.empty() || added.ends_with("\n")) << "a torn line: " << added.substr(added.rfind('\n') + 1);
    // What came in are the first lines of the run, in order.
    std::string expected;
    for (int n = 1; expected.size() < added.size(); ++n)
      expected += "  250/12     Sysop                                <= user" + std::to_string(n) + "@example.org\n";
    EXPECT_EQ(added, expected);
    fs::remove(disk() / "filler");
    fs::remove(disk() / "probe");
  }
}

// A sysop's one run as root must not shut the spool owner (the package's
// ftn) out of the log in that owner's directory: the log root's run makes
// there belongs to the directory's owner and group, mode 0640, and the
// owner's next run appends to it without a word.
TEST(ZandrelLog, ALogRootMakesInTheOwnersDirectoryIsTheOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root's runs make a log for another user";
  const std::optional<testsupport::ProgramRun::User> owner = testsupport::userBoundByPermissions();
  if (!owner) GTEST_SKIP() << "no user nobody to own the log's directory";
  const gid_t group = 4242;  // the directory's, not its owner's own group
  const mode_t mask = umask(0);
  umask(mask);
  const testsupport::ScratchDir root;
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path logDirectory = root / "log";
  const fs::path log = logDirectory / "zandrel.log";
  fs::create_directory(logDirectory);
  ASSERT_EQ(chown(logDirectory.c_str(), owner->uid, group), 0);
  ASSERT_EQ(chmod(logDirectory.c_str(), 0770), 0);
  fs::create_directory(root / "netmail");
  ASSERT_EQ(chown((root / "netmail").c_str(), owner->uid, owner->gid), 0);
  writeFile(root / "zandrel.cfg", "mail netmail\naka 2:250/12\nlog " + log.string() + "\n");
  const auto inbound = [&](int number, const std::string& sender) {
    const fs::path message = root / "netmail" / (std::to_string(number) + ".MSG");
    writeFile(message, testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                                     "From: " + sender + "\r\n"));
    ASSERT_EQ(chown(message.c_str(), owner->uid, owner->gid), 0);
  };
  testsupport::ProgramRun run{.binary = testsupport::programPath("zandrel"),
                              .args = {},
                              .workingDirectory = root.path(),
                              .environment = {},
                              .timeoutSeconds = 10};

  inbound(1, "first@example.org");
  const testsupport::ProgramResult asRoot = testsupport::runProgram(run);
  EXPECT_EQ(asRoot.status, 0) << asRoot.err;
  struct stat facts {};
  ASSERT_EQ(lstat(log.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_uid, owner->uid);
  EXPECT_EQ(facts.st_gid, group);
  EXPECT_EQ(facts.st_mode & 07777, 0640 & ~mask);

  inbound(2, "second@example.org");
  run.user = owner;
  const testsupport::ProgramResult asOwner = testsupport::runProgram(run);
  EXPECT_EQ(asOwner.status, 0);
  EXPECT_EQ(testsupport::afterBanner(asOwner.err, testsupport::zandrelBanner), "") << "a warning about the log";
  const std::string lines = readFile(log);
  EXPECT_NE(lines.find("first@example.org"), std::string::npos) << lines;
  EXPECT_NE(lines.find("second@example.org"), std::string::npos) << lines;
}

}  // namespace
