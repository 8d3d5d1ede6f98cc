// Whole runs of the built vossek over the result of a run: the second run,
// with the same arguments, changes no byte of any message.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace bit = gate::attribute;
using testsupport::filesIn;
using testsupport::writeFile;

// 40 + 12 = 52 characters, more than the 35 of the From name, so the first run has to add lines to
// the text.
const std::string longAddress = std::string(40, 'l') + "@example.org";

TEST(SecondRun, VossekChangesNothingItRemappedBefore) {
  // Stored as 1.MSG to 4.MSG in this order. The origins are the second address, the primary one
  // twice, and 250/31, which is foreign; its line of 101 characters gets wrapped.
  const testsupport::StoredMessages posts = {
      {{"Uucp", "All", 251, 99, 0, 0, bit::local}, "From: Jo@Example.ORG (Jo)\r\nHello all\r\n"},
      {{"Uucp", "All", 250, 12, 0, 0, bit::local}, "From: " + longAddress + "\r\nHello all\r\n"},
      {{"Uucp", "All", 250, 12, 0, 0, bit::local}, "No sender line\r\n"},
      {{"Per", "All", 250, 31, 0, 0, bit::local}, std::string(70, 'x') + " " + std::string(30, 'y') + "\r\n"},
  };
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{}, {"Comp.Misc"}}) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    const testsupport::ScratchDir dir;
    fs::create_directory(dir / "news");
    // No variable names the file. The program finds it as zandrel.cfg in its working directory.
    writeFile(dir / "zandrel.cfg", "aka 2:250/12@fidonet\naka 2:251/99\n");
    testsupport::putMessages(dir / "news", posts);
    std::vector<std::string> args{"news"};
    args.insert(args.end(), extra.begin(), extra.end());
    const testsupport::ProgramRun run{testsupport::programPath("vossek"), args, dir.path(), {}};
    // An assertion, because comparing two runs says nothing if the first one failed.
    ASSERT_EQ(testsupport::runProgram(run).status, 0);
    const auto afterFirst = filesIn(dir / "news");
    // Shows that the first run did change something. Without this check a program that does
    // nothing would pass the comparison below.
    EXPECT_NE(afterFirst.at("2.MSG").find("FMPT"), std::string::npos);
    EXPECT_EQ(testsupport::runProgram(run).status, 0);
    // The maps are compared whole, so an added or missing file fails as well as a changed byte.
    EXPECT_EQ(filesIn(dir / "news"), afterFirst);
  }
}

}  // namespace
