// A sparse message on a full disk: its text ends at a hole, so the rewritten
// image is shorter than the file, yet its end falls into the hole, which
// takes a new page. The rewrite must see that before the first byte changes
// and leave the message byte-identical.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gatecommon/files/message_base.h"
#include "gatecommon/format/message_header.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

using testsupport::diskPage;
using testsupport::readFile;

// Counts the writes of a rewrite, and makes them.
struct CountedWrites {
  static inline int count = 0;
  static ssize_t pwrite(int fd, const void* bytes, std::size_t n, off_t offset) {
    ++count;
    return ::pwrite(fd, bytes, n, offset);
  }
};

using SparseMessageOnAFullDisk = testsupport::FullDisk;

TEST_F(SparseMessageOnAFullDisk, WriteMessageLeavesItByteIdentical) {
  const std::string original = testsupport::writeSparseMessage(disk() / "1.MSG");
  fill();
  ASSERT_EQ(readFile(disk() / "1.MSG"), original);
  gate::MessageBase base;
  base.messageDirectory = disk().string();
  ASSERT_EQ(gate::scanMessageDir(base).count, 1);
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 1, message));
  ASSERT_EQ(message.text().size(), diskPage - gate::headerSize + 2) << "the text does not end at the hole";
  gate::setFieldText(message.header().fromUserName, "a@b.c");
  message.text() += "\x01Via a line into the hole\r\n";

  gate::RewriteCalls calls = gate::systemRewriteCalls;
  calls.pwrite = CountedWrites::pwrite;
  const gate::WriteResult result = gate::writeMessage(message, calls);
  EXPECT_EQ(result.status, gate::WriteStatus::failed);
  EXPECT_EQ(result.failure.error, ENOSPC) << std::strerror(result.failure.error);
  EXPECT_EQ(readFile(disk() / "1.MSG"), original) << "the message is torn";
  // The hole was seen before the first byte changed, not mended afterwards.
  EXPECT_EQ(CountedWrites::count, 0);
}

}  // namespace
