// The log of a zandrel run when something other than a regular file stands
// at its name: a planted link or FIFO must neither redirect the lines nor
// block the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gatecommon/message_header.h"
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
    writeFile(root / "netmail" / "1.MSG",
              testsupport::messageFileBytes(testsupport::makeHeader({.from = "Uucp", .to = "Sysop", .origNet = 250,
                                                                     .origNode = 12, .destNet = 250, .destNode = 12}),
                                            "From: a@b.c\r\n"));
    const testsupport::ProgramResult result = testsupport::runProgram(
        {.binary = testsupport::programPath("zandrel"), .args = {}, .workingDirectory = root.path(), .environment = {}, .timeoutSeconds = 10});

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

}  // namespace
