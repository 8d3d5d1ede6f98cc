// vossek --check DIR run end to end: the configuration as vossek reads it,
// the area and the newsgroup name, its exit status, and that it leaves every
// file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;

// Fixes the banner to vossek's, so the tests compare just what follows it on standard error; an
// empty result means that nothing was added.
std::string afterBanner(const std::string& err) { return testsupport::afterBanner(err, testsupport::vossekBanner); }

// Takes the mode bits along with contents and link targets, so that a changed permission counts as
// a change too.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  return testsupport::everythingUnder(root, testsupport::Modes::shown);
}

// Gives each test a scratch directory of its own that vossek runs in. Paths such as "area" in the
// arguments and in the expected reports are therefore relative to root().
class VossekCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(root(), fs::perms::all);
    fs::create_directory(root() / "area");
    // 2:5/7 comes first and so is the primary address. 2:9/11 has no domain, which the report must
    // say. A test that needs other settings overwrites this file.
    writeFile(root() / "zandrel.cfg", "mail netmail\nlog remap.log\naka 2:5/7@fidonet\naka 2:9/11\n");
  }
  const fs::path& root() const { return scratch_.path(); }

  // Runs vossek between two snapshots of the directory and returns the result for the test to
  // judge. A difference is an EXPECT failure, which doesn't stop the test, so its own checks still
  // report.
  testsupport::ProgramResult check(std::vector<std::string> args, bool unprivileged = false) const {
    const auto before = snapshot(root());
    testsupport::ProgramResult r =
        testsupport::runProgram({.binary = testsupport::programPath("vossek"),
                                 .args = std::move(args),
                                 .workingDirectory = root(),
                                 .environment = {},
                                 .user = unprivileged ? testsupport::userBoundByPermissions() : std::nullopt});
    EXPECT_EQ(snapshot(root()), before) << "--check changed or created a file";
    return r;
  }

 private:
  testsupport::ScratchDir scratch_;
};

TEST_F(VossekCheck, AGoodAreaIsReportedWithTheSettingsVossekReads) {
  // A message header takes 190 bytes, so these 200 leave 10 bytes of text: neither empty nor over
  // maxsize.
  writeFile(root() / "area" / "1.MSG", std::string(200, 'm'));
  // The option may stand before or after the other arguments and in any case; both spellings must
  // give the same report.
  const std::vector<std::vector<std::string>> argLists = {{"--check", "area", "Comp.OS.Linux"},
                                                          {"area", "Comp.OS.Linux", "--Check"}};
  for (const std::vector<std::string>& args : argLists) {
    SCOPED_TRACE(args.front());
    const testsupport::ProgramResult r = check(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Configuration file: ./zandrel.cfg (in the current directory)\n"
              "Settings:\n"
              "  mail      netmail (not read by vossek)\n"
              "  log       remap.log (not read by vossek)\n"
              "  uname     (empty) (not read by vossek)\n"
              "  gatename  Usenet (not read by vossek)\n"
              "  maxsize   16384\n"
              "  files     (empty) (not read by vossek)\n"
              "  aka       2:5/7.0@fidonet (primary)\n"
              "  aka       2:9/11.0 (no domain)\n"
              "Lines not taken as written:\n"
              "  none\n"
              "Newsgroup name: comp.os.linux\n"
              "Message area: area\n"
              "  can be listed: 1 message\n"
              "  every message a rule would change can be rewritten\n"
              "No problems found.\n");
    EXPECT_EQ(afterBanner(r.err), "");
  }
}

TEST_F(VossekCheck, WhatARunWouldRefuseOrPassOverIsAProblem) {
  writeFile(root() / "zandrel.cfg", "aka 2:5/7\nmaxsize 0\n");
  // A reply written here, which the size keeps from its remap, and an
  // article from elsewhere, which would only be wrapped.
  testsupport::putMessages(root() / "area", {{{.origNet = 5, .origNode = 7}, "From: a@b.c\r\n"},
                                             {{.origNet = 9, .origNode = 9}, "Hello\r\n"}});
  // 36 characters are one more than a newsgroup name may have.
  const testsupport::ProgramResult r = check({"--check", "area", std::string(36, 'n')});
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> expectedLines = {
      "  problem: maxsize 0 admits no message text; every message is passed over\n",
      "Newsgroup name: " + std::string(36, 'n') +
          "\n"
          "  problem: longer than 35 characters; a run refuses it with status 1\n",
      "Message area: area\n"
      "  can be listed: 2 messages\n"
      "  problem: area/1.MSG has 13 bytes of text, over maxsize 0; left as it is\n"
      "  1 with more text than maxsize, which no rule would take: passed over\n",
  };
  // Looks for each piece by itself, so a failure names the missing one and shows the whole report.
  for (const std::string& line : expectedLines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
  // The three are maxsize, the newsgroup name and 1.MSG. The count of messages with too much text
  // is a plain line and adds none.
  EXPECT_TRUE(r.out.ends_with("\n3 problems found.\n")) << r.out;
  EXPECT_EQ(afterBanner(r.err), "vossek: --check found 3 problems\n");
}

TEST_F(VossekCheck, AMissingAreaIsAProblemAndNoAreaIsTheUsage) {
  const testsupport::ProgramResult missing = check({"--check", "Area"});
  // --check ends with 2 for a problem found, whereas its report names 3 as the status of a real
  // run. SetUp made "area", and names tell case apart, so "Area" is missing.
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.out.ends_with(
      "Message area: Area\n"
      "  problem: cannot read directory Area: No such file or directory; a run stops with status 3\n"
      "1 problem found.\n"))
      << missing.out;

  // Without a directory there is nothing to check: no report appears, and the usage goes to
  // standard error with status 1.
  const testsupport::ProgramResult usage = check({"--check"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(afterBanner(usage.err), "usage: Vossek directory newsgroupname\n");
}

}  // namespace
