// Whole runs of the built zandrel over the result of a run: with the same
// configuration and options, the second run changes no byte of any message
// and logs no remap line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace bit = gate::attribute;
using testsupport::filesIn;
using testsupport::readFile;
using testsupport::writeFile;

const std::string longAddress = std::string(40, 'l') + "@example.org";

// One message of every kind the rules look at.
void putNetmail(const fs::path& netmail) {
  const testsupport::StoredMessages messages = {
      {{"Uucp", "Sysop", 251, 99, 250, 12, bit::crash}, "\x01INTL 2:250/12 2:251/99\rFrom: Jo <jo@example.org>\r\n"},
      {{"Uucp", "Sysop", 250, 12, 250, 12, 0}, "From: " + longAddress + "\r\nHi\r\n"},
      {{"Uucp", "Sysop", 250, 12, 250, 12, bit::killSent}, "Delivery report   \r\n\r\n"},
      {{"Uucp", "Sysop", 250, 12, 250, 12, 0}, "From: UUCP\r\nbounce\r\n"},
      // No address, and nothing but white space: with -s the XFM line's
      // empty line is the text's end, which reading trims.
      {{"Uucp", "Sysop", 250, 12, 250, 12, 0}, std::string(1, '\0')},
      {{"Uucp", "Sysop", 250, 12, 250, 12, bit::crash}, std::string(" \t\r\n\0", 5)},
      // To the gate name at the primary: rule 1, then rule 3 or rule 2.
      {{"Uucp", "Uucp", 251, 99, 250, 12, 0}, "From: jo@example.org\r\n" + std::string(100, 'w') + "\r\n"},
      {{"Uucp", "gate@example.org", 251, 99, 250, 12, 0}, "From: jo@example.org\r\nHi\r\n"},
      {{"Mara", "Jo@Example.org", 250, 3, 251, 99, bit::local},
       "\x01INTL 2:251/99 2:250/3\r" + std::string(100, 'w') + "\r\n"},
      {{"Mara", "Uucp", 250, 3, 250, 12, bit::local}, "To: jo@example.org\r\n\r\nHi\r\n"},
      {{"Mara", "Per", 250, 3, 250, 31, bit::local}, "Hi Per\r\n"},
  };
  testsupport::putMessages(netmail, messages);
}

TEST(SecondRun, ZandrelChangesNothingItRemappedBefore) {
  for (const char* gatename : {"Usenet", "Uucp", "gate@example.org"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-s"}, {"-l"}, {"-ls"}, {"-i"}, {"-o", "-s"}}) {
      SCOPED_TRACE(testing::Message() << "gatename " << gatename << ", " << ::testing::PrintToString(args));
      const testsupport::ScratchDir dir;
      fs::create_directory(dir / "netmail");
      writeFile(
          dir / "zandrel.cfg",
          std::string("uname mygate\nmail netmail\naka 2:250/12@fidonet\naka 2:251/99\ngatename ") + gatename + "\n");
      putNetmail(dir / "netmail");
      const testsupport::ProgramRun run{testsupport::programPath("zandrel"), args, dir.path(), {{"TZ", "UTC"}}};
      const testsupport::ProgramResult first = testsupport::runProgram(run);
      ASSERT_EQ(first.status, 0) << first.err;
      const auto afterFirst = filesIn(dir / "netmail");
      const std::string log = readFile(dir / "zandrel.log");
      ASSERT_NE(log, "");
      const testsupport::ProgramResult second = testsupport::runProgram(run);
      EXPECT_EQ(second.status, 0) << second.err;
      EXPECT_EQ(filesIn(dir / "netmail"), afterFirst);
      EXPECT_EQ(readFile(dir / "zandrel.log"), log);
      EXPECT_EQ(second.out.find("=>"), std::string::npos) << second.out;
      EXPECT_EQ(second.out.find("<="), std::string::npos) << second.out;
    }
  }
}

}  // namespace
