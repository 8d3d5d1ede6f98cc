// A message on a file system mounted read-only: it is opened for reading
// only (the system refuses writing with EROFS), read as any other, and a
// rewrite is a failed write that names the reason, unless the sysop marked
// the file read-only, which is passed over silently. The file system is a
// small tmpfs that the test mounts and then remounts read-only, which takes
// root; without it the test is skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "gatecommon/files/message_base.h"
#include "gatecommon/format/message_header.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

using ReadOnlyDisk = testsupport::FullDisk;

TEST_F(ReadOnlyDisk, AMessageIsReadButItsRewriteFailsWithTheReason) {
  const std::string original = testsupport::onePageMessage();
  testsupport::writeFile(disk() / "1.MSG", original);
  testsupport::writeFile(disk() / "2.MSG", original);
  fs::permissions(disk() / "2.MSG", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(mount(nullptr, disk().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  gate::MessageBase base;
  base.messageDirectory = disk().string();
  ASSERT_EQ(gate::scanMessageDir(base).count, 2);

  struct Case {
    int number;
    gate::WriteStatus status;
    int error;
  };
  for (const Case c : {Case{1, gate::WriteStatus::failed, EROFS}, Case{2, gate::WriteStatus::markedReadOnly, 0}}) {
    SCOPED_TRACE(c.number);
    gate::MessageInHand message;
    ASSERT_TRUE(gate::readMessage(base, c.number, message));
    EXPECT_TRUE(message.text().starts_with("From: a@b.c\r\n"));
    gate::setFieldText(message.header().fromUserName, "a@b.c");
    const gate::WriteResult result = gate::writeMessage(message);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure.error, c.error) << std::strerror(result.failure.error);
    EXPECT_EQ(readFile(disk() / (std::to_string(c.number) + ".MSG")), original);
  }
}

}  // namespace
