// Rule 2 writes the To name of a header into a "To:" line of the text. The
// header comes from a remote system: whatever its name holds, it becomes
// that one line and never a line or a kludge of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/test_support.h"
#include "zandrel/rules.h"

namespace {

zandrel::ZandrelSettings settings() {
  zandrel::ZandrelSettings s;
  s.config.uname = "mygate";
  s.config.akaList = {{2, 250, 12, 0, "fidonet"}};
  s.runStamp = "09:05 3/7";
  return s;
}

const std::string via = testsupport::zandrelVia + " mygate 2:250/12 09:05 3/7\r\n";
const std::string intl = "\x01INTL 2:250/12 2:250/30\r\n";

struct ToNameCase {
  const char* what;
  std::string toName;
  std::string toLine;  // empty: rule 2 leaves the message alone
};

TEST(ToLine, TheAddressEndsAtTheFirstControlByteOfTheToName) {
  const std::vector<ToNameCase> cases = {
      {"CR and SOH: a forged INTL line", "b@x\r\x01INTL 9:9/9 3:666/6", "To: b@x\r\n"},
      {"LF", "b@x\nSubject: x", "To: b@x\r\n"},
      {"SOH alone", "host!jo\x01MSGID: 1", "To: host!jo\r\n"},
      {"TAB and ESC are control bytes too", "b@x\t\x1b[2J", "To: b@x\r\n"},
      {"DEL and code-page bytes stay", "b@x\x7f\xe9", "To: b@x\x7f\xe9\r\n"},
      {"the address is what decides: none before the CR", "Jo User\r@evil.example", ""},
      {"nothing before a SOH", "\x01@x", ""},
  };
  for (const ToNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    const gate::MessageHeader original =
        testsupport::makeHeader({"Jo Sysop", c.toName, 250, 30, 250, 12, gate::attribute::inTransit});
    gate::MessageHeader header = original;
    gate::MessageText text(intl + "Hello\r\n");
    const zandrel::RemapOutcome outcome = zandrel::remapMessage(header, text, settings());
    if (c.toLine.empty()) {
      EXPECT_FALSE(outcome.rewrite);
      EXPECT_EQ(header, original);
      EXPECT_EQ(text, intl + "Hello\r\n");
      continue;
    }
    ASSERT_TRUE(outcome.rewrite);
    EXPECT_EQ(text, c.toLine + intl + "Hello\r\n" + via);
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_EQ(outcome.lines[0].target, c.toLine.substr(4, c.toLine.size() - 6)) << "the remap line names what was sent";
  }
}

}  // namespace
