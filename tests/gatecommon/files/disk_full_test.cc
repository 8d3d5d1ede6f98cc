// A full disk: a rewrite that makes a message file longer must find no room
// and leave the message byte-identical, with the failure reported; one that
// needs no new room still goes through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gatecommon/files/message_base.h"
#include "gatecommon/format/message_header.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

using testsupport::diskPage;
using testsupport::messageFileBytes;
using testsupport::readFile;
using testsupport::writeFile;

using FullDisk = testsupport::FullDisk;

TEST_F(FullDisk, WriteMessageLeavesTheMessageAsItWasWhenItFindsNoRoom) {
  const std::string original = testsupport::onePageMessage();
  writeFile(disk() / "1.MSG", original);
  // The message has to be on disk before the filling starts, since afterwards there would be no
  // room to create it.
  fill();
  gate::MessageBase base;
  base.messageDirectory = disk().string();
  ASSERT_EQ(gate::scanMessageDir(base).count, 1);

  struct Case {
    const char* what;
    std::size_t textLength;
    gate::WriteStatus status;
  };
  // A stored text takes one more byte for its closing NUL. With diskPage - headerSize characters
  // the file would need diskPage + 1 bytes, hence a second page; one character fewer ends exactly
  // at diskPage. The cases share one file, so each starts from what the one before left.
  const std::vector<Case> cases = {
      {"one byte past the page", diskPage - gate::headerSize, gate::WriteStatus::failed},
      {"many pages", 10 * diskPage, gate::WriteStatus::failed},
      {"just fills the page", diskPage - gate::headerSize - 1, gate::WriteStatus::written},
      {"shorter", 100, gate::WriteStatus::written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = readFile(disk() / "1.MSG");
    gate::MessageInHand message;
    ASSERT_TRUE(gate::readMessage(base, 1, message));
    // Changing the header as well means a failed write that had already stored its header would
    // show in the byte comparison.
    gate::setFieldText(message.header().fromUserName, "a@b.c");
    const std::string text(c.textLength, 't');
    message.text().assign(text);
    const gate::WriteResult result = gate::writeMessage(message);
    EXPECT_EQ(result.status, c.status);
    if (c.status == gate::WriteStatus::failed) {
      EXPECT_EQ(result.failure.error, ENOSPC) << std::strerror(result.failure.error);
      EXPECT_FALSE(result) << "a failed write counts as not written";
      EXPECT_EQ(readFile(disk() / "1.MSG"), before) << "the message changed on a full disk";
    } else {
      std::string expected = messageFileBytes(message.header(), text + '\0');
      // A shorter text doesn't shrink the file: past the new NUL the old bytes stay. After the
      // page-filling case, the 100-character one therefore still ends in that case's t's and NUL.
      if (before.size() > expected.size()) expected += before.substr(expected.size());
      EXPECT_EQ(readFile(disk() / "1.MSG"), expected);
    }
  }
}

}  // namespace
