/*
 * Checks, on real files in scratch directories, how a directory of numbered messages is scanned
 * and how one message is read, previewed and written back. The write tests lay down a file, let
 * scanMessageDir fill a MessageBase, load one number into a MessageInHand with readMessage, edit
 * its header or text, and call writeMessage. That order is binding: with nothing read, a write
 * gives notOpened. Races are staged by changing the file between two steps, failures by swapping
 * system calls in a table or by a child process with fewer rights or a size limit. After a refused
 * or failed write, the file's bytes are compared with those before.
 */
#include "gatecommon/files/message_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "support/child_checks.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

std::string body(std::size_t n) { return std::string(n, 'b'); }

// The failure member converts to true when its error is 0, so this expects a listing that worked.
// It is an EXPECT because an ASSERT returns without a value, which does not compile in a function
// that returns one.
gate::MessageBase scanned(const ScratchDir& dir, std::int32_t maxsize = 16384) {
  gate::MessageBase base;
  base.messageDirectory = dir.path().string();
  base.maxsize = maxsize;
  EXPECT_TRUE(gate::scanMessageDir(base).failure);
  return base;
}

// Adds no NUL behind the text: a case that wants one stored must pass it as part of the text. The
// header is always makeHeader({}), so a test can build the expected bytes anew.
void writeMessageFile(const fs::path& path, std::string_view text) {
  testsupport::writeFile(path, testsupport::messageFileBytes(testsupport::makeHeader({}), text));
}

// count goes by file names and present by numbers, so two names for one number make count the
// larger. first and highest are 0 when nothing counts.
struct ScanCase {
  const char* what;
  std::vector<std::string> files;
  int count, first, highest;
  std::vector<int> present;
};

TEST(ScanMessageDir, CountsNamesAndMarksNumbers) {
  // A name counts by the number it starts with, if it ends in .msg in capital or small letters.
  // 005.MSG gives 5, as 5.MSG does; abc.MSG and 0.MSG give 0, which is no message number. Of the
  // four names around the limits only 32767.MSG is left, and the twenty-digit one must not wrap
  // round into the range.
  const std::vector<ScanCase> cases = {
      {"empty", {}, 0, 0, 0, {}},
      {"names yielding 0", {"0.MSG", "abc.MSG", ".msg"}, 0, 0, 0, {}},
      {"3 and 9", {"3.MSG", "9.msg"}, 2, 3, 9, {3, 9}},
      {"1 alone", {"1.MSG"}, 1, 1, 1, {1}},
      {"a number under two names counts twice", {"5.MSG", "005.MSG"}, 2, 5, 5, {5}},
      {"letters behind the digits", {"42abc.MsG"}, 1, 42, 42, {42}},
      {"outside 1 to 32767",
       {"-5.MSG", "32768.MSG", "99999999999999999999.MSG", "32767.MSG"},
       1,
       32767,
       32767,
       {32767}},
      {"other extensions", {"7.txt", "7.msg.bak", "8.MSGX", "9xmsg", "10.m5g", "11.msf"}, 0, 0, 0, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const std::string& name : c.files) testsupport::writeFile(dir / name, "x");
    gate::MessageBase base;
    base.messageDirectory = dir.path().string();
    EXPECT_EQ(gate::scanMessageDir(base).count, c.count);
    EXPECT_EQ(base.firstNumber, c.first);
    EXPECT_EQ(base.highestNumber, c.highest);
    // Starts at 0 to prove that 0 is not marked, and gathers what is marked up to the highest
    // number, so a stray mark between 3 and 9 would show.
    std::vector<int> present;
    for (int n = 0; n <= base.highestNumber; ++n)
      if (gate::isPresent(base, n)) present.push_back(n);
    EXPECT_EQ(present, c.present);
  }
}

// 2 is the lowest number here, so counting the directory 4, the FIFO 6 or the link 8 would raise
// highestNumber. The link leads to a well-formed message, so only its being a link can rule it
// out.
TEST(ScanMessageDir, ListsOnlyRegularFiles) {
  ScratchDir dir;
  ScratchDir outside;
  writeMessageFile(outside / "target", "text");
  fs::create_directory(dir / "4.MSG");
  fs::create_symlink(outside / "target", dir / "8.MSG");
  ASSERT_EQ(mkfifo((dir / "6.MSG").c_str(), 0644), 0);
  testsupport::writeFile(dir / "2.MSG", "x");
  const gate::MessageBase base = scanned(dir);
  EXPECT_EQ(base.firstNumber, 2);
  EXPECT_EQ(base.highestNumber, 2);
}

TEST(ScanMessageDir, ADirectoryThatCannotBeListedIsAnErrorAndHoldsNothing) {
  ScratchDir dir;
  testsupport::writeFile(dir / "file", "not a directory");
  struct Case {
    std::string directory;
    int error;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/netmail", ENOENT},
      {(dir / "file").string(), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    gate::MessageBase base;
    base.messageDirectory = c.directory;
    const gate::DirectoryScan scan = gate::scanMessageDir(base);
    EXPECT_EQ(scan.count, 0);
    EXPECT_EQ(scan.failure.error, c.error) << std::strerror(scan.failure.error);
    EXPECT_EQ(base.highestNumber, 0);
  }
  // A readable empty directory is no error.
  gate::MessageBase empty;
  empty.messageDirectory = dir.path().string();
  EXPECT_EQ(gate::scanMessageDir(empty).failure.error, 0);
}

// Of 12.mSg, 12.MsG and 12.msG the second wins, as 'M' (0x4D) comes before 'm' (0x6D) in byte
// order and neither .MSG nor .msg is there to go first.
TEST(MessagePath, PrefersTheCapitalThenTheSmallThenByteOrder) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {{"12.msg", "12.MSG"}, "12.MSG"},
      {{"12.Msg", "12.msg"}, "12.msg"},
      {{"12.mSg", "12.MsG", "12.msG"}, "12.MsG"},
      {{"12.mSG"}, "12.mSG"},
      {{"012.MSG", "12abc.msg", "+12.msg"}, std::nullopt},  // present, but never opened for 12
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const std::string& name : c.files) testsupport::writeFile(dir / name, "x");
    const gate::MessageBase base = scanned(dir);
    // The last case passes this too: the scan marks 12 for such names, while messagePath wants the
    // number spelled plainly as 12.
    ASSERT_TRUE(gate::isPresent(base, 12));
    const std::optional<std::string> path = gate::messagePath(base, 12);
    EXPECT_EQ(path, c.chosen ? std::optional((dir / *c.chosen).string()) : std::nullopt);
    // Read or passed over, the message shows its number in the progress.
    gate::MessageInHand message;
    (void)gate::readMessage(base, 12, message);
    EXPECT_EQ(message.numberText(), "12");
  }
}

// The text ends at the first NUL, then white space is taken off its end, though not down to
// nothing: three blanks leave one, while a leading NUL leaves 0 bytes. Strings with a NUL inside
// need the explicit length, as the constructor would stop at it otherwise.
TEST(TrimmedLength, LeavesOutTrailingWhiteSpaceAndWhatFollowsANul) {
  const std::pair<std::string, std::string> cases[] = {
      {"text", "text"},
      {"text \t\r\n\r\n \f\v", "text"},
      {"", ""},
      {std::string("\0rest", 5), ""},
      {std::string("a\0b", 3), "a"},
      {"\r", "\r"},  // the first byte always stays
      {"   ", " "},
      {"caf\xe9", "caf\xe9"},  // high bytes are no white space
      {"ends\xa0", "ends\xa0"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(body.substr(0, gate::trimmedLength(body)), text);
}

// Trimming leaves Hello and the read then puts one \r\n behind it, so text() is not simply the
// stored bytes: 5000 x's without a line end come back as 5002 bytes.
TEST(ReadMessage, GivesHeaderAndTrimmedText) {
  ScratchDir dir;
  testsupport::HeaderFields fields{"Uucp", "Sysop", 250, 12, 250, 13, gate::attribute::local};
  testsupport::writeFile(dir / "7.MSG",
                         testsupport::messageFileBytes(testsupport::makeHeader(fields), "Hello\r\n\r\n  "));
  testsupport::writeFile(dir / "8.MSG",
                         testsupport::messageFileBytes(testsupport::makeHeader({}), std::string(5000, 'x')));
  const gate::MessageBase base = scanned(dir);
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 7, message));
  EXPECT_EQ(message.text(), "Hello\r\n");
  EXPECT_GE(message.text().capacity() - message.text().size(), 1023u);
  EXPECT_EQ(message.number(), 7);
  EXPECT_EQ(message.header(), testsupport::makeHeader(fields));

  // The same buffers serve a longer message, then a shorter one again.
  ASSERT_TRUE(gate::readMessage(base, 8, message));
  EXPECT_EQ(message.text(), std::string(5000, 'x') + "\r\n");
  EXPECT_GE(message.text().capacity() - message.text().size(), 1023u);
  ASSERT_TRUE(gate::readMessage(base, 7, message));
  EXPECT_EQ(message.text(), "Hello\r\n");
  EXPECT_EQ(message.header(), testsupport::makeHeader(fields));
}

TEST(ReadMessage, RefusesWhatCannotBeAMessage) {
  using Status = gate::MessageReadStatus;
  struct Case {
    const char* what;
    std::size_t bodyLength;
    std::int32_t maxsize;
    Status status;
  };
  // maxsize limits the body without the header, and a body of just that length passes: 100 of 100
  // is read, 101 is not. 0 and -1 refuse even one byte, so neither means "no limit", and -1 must
  // not become a huge unsigned value in the comparison.
  const Case cases[] = {
      {"header only", 0, 16384, Status::noText},   {"one-byte body", 1, 16384, Status::read},
      {"body of maxsize", 100, 100, Status::read}, {"body over maxsize", 101, 100, Status::overMaxsize},
      {"maxsize 0", 1, 0, Status::overMaxsize},    {"negative maxsize", 1, -1, Status::overMaxsize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeMessageFile(dir / "1.MSG", body(c.bodyLength));
    const gate::MessageBase base = scanned(dir, c.maxsize);
    gate::MessageInHand message;
    const gate::ReadResult read = gate::readMessage(base, 1, message);
    EXPECT_EQ(read.status, c.status);
    // Of a message over maxsize the header is read, for the pass to tell
    // whether a rule would have taken it; it cannot be written.
    if (c.status == Status::overMaxsize) {
      EXPECT_EQ(message.header(), testsupport::makeHeader({}));
      EXPECT_EQ(message.bodyLength(), static_cast<off_t>(c.bodyLength));
      EXPECT_EQ(gate::writeMessage(message).status, gate::WriteStatus::notOpened);
    }
  }
  ScratchDir dir;
  testsupport::writeFile(dir / "1.MSG", std::string(100, 'h'));  // shorter than a header
  gate::MessageInHand message;
  EXPECT_FALSE(gate::readMessage(scanned(dir), 1, message));
}

TEST(ReadMessage, NeverOpensWhatReplacedTheFileSinceTheScan) {
  ScratchDir dir;
  ScratchDir outside;
  writeMessageFile(outside / "secret", "secret text");
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) writeMessageFile(dir / name, "text");
  // The scan runs while all four are plain files, so base goes on marking 1 to 4 as present
  // whatever takes their place; 0 and 5 were not marked at all. The read must look at the entry
  // again instead of relying on the mark.
  const gate::MessageBase base = scanned(dir);
  fs::remove(dir / "1.MSG");
  fs::remove(dir / "2.MSG");
  fs::create_symlink(outside / "secret", dir / "2.MSG");
  fs::remove(dir / "3.MSG");
  // A plain open of a FIFO for reading waits for a writer, and none comes here: the test would
  // hang rather than fail.
  ASSERT_EQ(mkfifo((dir / "3.MSG").c_str(), 0644), 0);  // must not block
  fs::remove(dir / "4.MSG");
  fs::create_directory(dir / "4.MSG");
  gate::MessageInHand message;
  for (int n : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(n);
    // Passed over as the scan passes over such entries: no failure to tell.
    EXPECT_EQ(gate::readMessage(base, n, message).status, gate::MessageReadStatus::passedOver);
    EXPECT_EQ(gate::writeMessage(message).status, gate::WriteStatus::notOpened) << "nothing is in hand";
  }
  EXPECT_EQ(testsupport::readFile(outside / "secret"),
            testsupport::messageFileBytes(testsupport::makeHeader({}), "secret text"));
}

// A read that fails with EIO, as a failing disk's would.
ssize_t failingRead(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

TEST(ReadMessage, NamesAPresentMessageItCannotRead) {
  ScratchDir dir;
  writeMessageFile(dir / "1.MSG", "text");
  const gate::MessageBase base = scanned(dir);
  const std::string path = (dir / "1.MSG").string();
  gate::IoCalls calls = gate::systemIoCalls;
  calls.read = failingRead;
  gate::MessageInHand message;
  const gate::ReadResult failed = gate::readMessage(base, 1, message, calls);
  EXPECT_EQ(failed.status, gate::MessageReadStatus::failed);
  EXPECT_EQ(gate::describeReadFailure(message, failed), "cannot read " + path + ": " + std::strerror(EIO));
  EXPECT_EQ(gate::writeMessage(message).status, gate::WriteStatus::notOpened) << "nothing is in hand";

  // A file this user may not read: the child becomes the user nobody,
  // should the test run as root.
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);  // no reading for anyone, its owner included
  // Others must be able to pass through the directory. Without the execute bit, nobody would get
  // EACCES from the directory already, and the file's mode would go untested.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  testsupport::inChild([&](testsupport::ChildChecks& checks) {
    // A run without root needs no change of user, as mode 0200 refuses the owner too. Root needs
    // it, since root may read a file whatever its mode.
    if (geteuid() == 0 && !CHILD_CHECK(checks, testsupport::becomeUser(65534, 65534))) return;
    gate::MessageInHand refused;
    const gate::ReadResult read = gate::readMessage(base, 1, refused);
    CHILD_CHECK(checks, read.status == gate::MessageReadStatus::failed && read.failure.error == EACCES);
    CHILD_CHECK(checks,
                gate::describeReadFailure(refused, read) == "cannot read " + path + ": " + std::strerror(EACCES));
  });
}

TEST(WriteMessage, WritesInPlaceWithoutTruncating) {
  ScratchDir dir;
  writeMessageFile(dir / "5.MSG", "a rather long original text");
  const gate::MessageBase base = scanned(dir);
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 5, message));
  gate::setFieldText(message.header().toUserName, "Usenet");
  const gate::MessageHeader header = message.header();
  message.text().assign("short\r\n");
  ASSERT_EQ(gate::writeMessage(message).status, gate::WriteStatus::written);

  std::string remains = "a rather long original text";
  // The new text and its NUL are 8 bytes and cover "a rather"; the other 19 of the 27 old bytes
  // stay, and the file keeps its size. Reading it again stops at the NUL, so they do not come back
  // as text.
  remains.replace(0, 8, std::string("short\r\n\0", 8));
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), testsupport::messageFileBytes(header, remains));
  ASSERT_TRUE(gate::readMessage(base, 5, message));
  EXPECT_EQ(message.text(), "short\r\n");
  EXPECT_EQ(message.header(), header);

  // Now the image goes past the old end, and the file ends right behind the new NUL. The text goes
  // out as assigned, without the line end that a read would add.
  const std::string longer(5000, 'L');
  message.text().assign(longer);
  ASSERT_TRUE(gate::writeMessage(message));
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), testsupport::messageFileBytes(header, longer + '\0'));
}

TEST(WriteMessage, NeverWritesAFileMarkedReadOnly) {
  ScratchDir dir;
  writeMessageFile(dir / "1.MSG", "text");
  const gate::MessageBase base = scanned(dir);
  // No write bit for anyone: read-only, also for root.
  fs::permissions(dir / "1.MSG", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = testsupport::readFile(dir / "1.MSG");
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 1, message));
  message.text().assign("new\r\n");
  // The mode bits decide this, not a failed open: root could open the file for writing all the
  // same.
  EXPECT_EQ(gate::writeMessage(message).status, gate::WriteStatus::markedReadOnly);
  EXPECT_EQ(testsupport::readFile(dir / "1.MSG"), before);
}

TEST(WriteMessage, AFileThisUserMayNotWriteIsAFailedWriteUnlessMarkedReadOnly) {
  // Root may write anything; its case is run by a child that becomes the
  // user nobody, which may read the files but write none of them.
  const bool root = geteuid() == 0;
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  writeMessageFile(dir / "1.MSG", "writable by some");
  writeMessageFile(dir / "2.MSG", "marked read-only");
  // Write for the group but not for the owner, or (as root) for root only.
  ASSERT_EQ(chmod((dir / "1.MSG").c_str(), root ? 0644 : 0464), 0);
  ASSERT_EQ(chmod((dir / "2.MSG").c_str(), 0444), 0);
  const gate::MessageBase base = scanned(dir);
  const std::string before1 = testsupport::readFile(dir / "1.MSG");
  const std::string before2 = testsupport::readFile(dir / "2.MSG");

  testsupport::inChild([&](testsupport::ChildChecks& checks) {
    if (!CHILD_CHECK(checks, !root || testsupport::becomeUser(65534, 65534))) return;
    // Both are read: opening for reading asks for no more.
    gate::MessageInHand message;
    if (!CHILD_CHECK(checks, gate::readMessage(base, 1, message).status == gate::MessageReadStatus::read)) return;
    message.text().assign("new\r\n");
    const gate::WriteResult refused = gate::writeMessage(message);
    CHILD_CHECK(checks, refused.status == gate::WriteStatus::failed && refused.failure.error == EACCES);
    CHILD_CHECK(checks, gate::describeWriteFailure(message, refused) ==
                            "cannot write " + (dir / "1.MSG").string() + ": " + std::strerror(EACCES));
    if (!CHILD_CHECK(checks, gate::readMessage(base, 2, message).status == gate::MessageReadStatus::read)) return;
    message.text().assign("new\r\n");
    CHILD_CHECK(checks, gate::writeMessage(message).status == gate::WriteStatus::markedReadOnly);
  });
  EXPECT_EQ(testsupport::readFile(dir / "1.MSG"), before1);
  EXPECT_EQ(testsupport::readFile(dir / "2.MSG"), before2);
}

TEST(WriteMessage, LeavesBothFilesWhenAnotherWasRenamedOntoItsName) {
  ScratchDir dir;
  writeMessageFile(dir / "5.MSG", "the message that was read");
  const gate::MessageBase base = scanned(dir);
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 5, message));
  // A tosser moves its new message into place between read and write; a
  // second name keeps the old file in sight.
  ASSERT_EQ(::link((dir / "5.MSG").c_str(), (dir / "old").c_str()), 0);
  const std::string arrived = testsupport::messageFileBytes(testsupport::makeHeader({.from = "Tosser"}), "new mail");
  testsupport::writeFile(dir / "tosser.tmp", arrived);
  // The rename takes the name 5.MSG from the old file, whose link count drops from 2 back to 1.
  // Neither file then has a second link, so the status expected is changed and not otherLinks.
  fs::rename(dir / "tosser.tmp", dir / "5.MSG");

  const std::string read = testsupport::readFile(dir / "old");
  gate::setFieldText(message.header().fromUserName, "a@b.c");
  const gate::WriteResult result = gate::writeMessage(message);
  ASSERT_EQ(result.status, gate::WriteStatus::changed);
  EXPECT_EQ(gate::describeWriteFailure(message, result),
            (dir / "5.MSG").string() + " changed during the run; left for the next run");
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), arrived) << "the message renamed into place was overwritten";
  EXPECT_EQ(testsupport::readFile(dir / "old"), read) << "the file read was written, though no longer the message";
}

// The bytes of the file open as `fd`, whatever its names are by now.
std::string bytesOf(int fd) {
  // pread takes its own offset and leaves that of fd alone, so a second call on the same
  // descriptor starts at the first byte again. End of file and an error both end the loop, with
  // the bytes read so far returned.
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

TEST(WriteMessage, WritesOnlyToTheFileReadUnchangedSince) {
  // What happens to the file, or at its name, between the read and the
  // write, and what the write then does.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    gate::WriteStatus status;
  };
  const auto markSent = [](const fs::path& p) {
    // As a tosser marks a message it has sent: the attribute word, in
    // place, at the same size.
    const int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
    // Low byte first, the other byte 0. The file keeps its size, so comparing sizes would miss
    // this change.
    const char sent[2] = {static_cast<char>(gate::attribute::sent), 0};
    ASSERT_EQ(pwrite(fd, sent, 2, 186), 2);
    close(fd);
  };
  // The first case is the control: an untouched file is written. A chmod moves the change time but
  // neither mtime nor size, and must still be noticed. A new hard link moves the change time as
  // well, yet otherLinks is expected, so the link count has to take precedence.
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, gate::WriteStatus::written},
      {"the same file, grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; },
       gate::WriteStatus::changed},
      {"the same file, cut short", [](const fs::path& p) { fs::resize_file(p, gate::headerSize + 2); },
       gate::WriteStatus::changed},
      {"the same file, marked Sent in place", markSent, gate::WriteStatus::changed},
      {"the same file, its mode changed",
       [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); },
       gate::WriteStatus::changed},
      {"the same file, linked to from outside",
       [](const fs::path& p) { ASSERT_EQ(::link(p.c_str(), (p.parent_path() / "elsewhere").c_str()), 0); },
       gate::WriteStatus::otherLinks},
      {"a symbolic link",
       [](const fs::path& p) {
         // Following this link leads to the very file that was read, so comparing the file reached
         // is not enough: the name itself must not be a link.
         fs::rename(p, p.parent_path() / "moved");
         fs::create_symlink(p.parent_path() / "moved", p);
       },
       gate::WriteStatus::changed},
      {"a FIFO",
       [](const fs::path& p) {
         // With no reader, a plain open of the FIFO for writing would wait without end.
         fs::remove(p);
         mkfifo(p.c_str(), 0644);
       },
       gate::WriteStatus::changed},
      {"nothing: removed", [](const fs::path& p) { fs::remove(p); }, gate::WriteStatus::notOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeMessageFile(dir / "5.MSG", "the text read");
    const gate::MessageBase base = scanned(dir);
    gate::MessageInHand message;
    ASSERT_TRUE(gate::readMessage(base, 5, message));
    // A descriptor, not a name (which would be a link of its own), keeps
    // the file read in sight.
    const int read = open((dir / "5.MSG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read, 0);
    // File times advance in coarse steps. A change within the same step as the read could keep the
    // old change time, and a mark of equal size would then go unnoticed, so the time has to move
    // on before c.change runs.
    testsupport::untilChangeTimeMoves(dir / "5.MSG", dir.path());
    c.change(dir / "5.MSG");
    // Taken after the change, so that the comparison below shows the work of writeMessage alone.
    // The descriptor still leads to the old file when its name is removed or replaced.
    const std::string before = bytesOf(read);
    message.text().assign("new\r\n");
    EXPECT_EQ(gate::writeMessage(message).status, c.status);
    if (c.status != gate::WriteStatus::written) {
      EXPECT_EQ(bytesOf(read), before);
    }
    close(read);
  }
}

TEST(WriteMessage, AFileWithOtherLinksIsNeverOpenedForWriting) {
  ScratchDir dir;
  fs::create_directory(dir / "spool");
  // A file outside the spool, linked in under a message's name.
  writeMessageFile(dir / "outside", "a file of someone else's");
  ASSERT_EQ(::link((dir / "outside").c_str(), (dir / "spool" / "5.MSG").c_str()), 0);
  const std::string before = testsupport::readFile(dir / "outside");
  gate::MessageBase base;
  base.messageDirectory = (dir / "spool").string();
  ASSERT_TRUE(gate::scanMessageDir(base).failure);
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 5, message));
  message.text().assign("new\r\n");
  EXPECT_EQ(gate::previewWrite(message).result.status, gate::WriteStatus::otherLinks);

  ASSERT_TRUE(gate::readMessage(base, 5, message));
  message.text().assign("new\r\n");
  // The watch starts after the read, whose own open would count as an event. It is tied to the
  // file and not to the name, so an open by way of spool/5.MSG is reported too. IN_NONBLOCK makes
  // the read of events return at once when there are none.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (dir / "outside").c_str(), IN_OPEN), 0);
  const gate::WriteResult result = gate::writeMessage(message);
  EXPECT_EQ(result.status, gate::WriteStatus::otherLinks);
  EXPECT_EQ(gate::describeWriteFailure(message, result),
            (dir / "spool" / "5.MSG").string() + " has other links; left as it is");
  char event[256];
  // A negative result means that no event was queued. This must come before readFile below, which
  // opens the file itself.
  EXPECT_LT(::read(watch, event, sizeof event), 0) << "opened for writing";
  close(watch);
  EXPECT_EQ(testsupport::readFile(dir / "outside"), before);
}

TEST(WriteMessage, AnImageEqualToTheBytesReadIsNeverWritten) {
  ScratchDir dir;
  // 17 takes in the literal's own closing NUL: 7 bytes of text with its NUL, 9 old bytes and 1
  // more. The text as read, with a NUL behind it, equals the first 7 stored bytes, so a write
  // would change nothing.
  writeMessageFile(dir / "5.MSG", std::string("text\r\n\0old bytes", 17));
  // A write, even of the same bytes, would set the mtime.
  const gate::MessageBase base = scanned(dir);
  const fs::file_time_type before = fs::last_write_time(dir / "5.MSG");
  // Set an hour back, so that a write made now would move the mtime visibly even where times are
  // coarse. It is read back afterwards because the file system may round the value it is given.
  fs::last_write_time(dir / "5.MSG", before - std::chrono::hours(1));
  const fs::file_time_type set = fs::last_write_time(dir / "5.MSG");
  gate::MessageInHand message;
  ASSERT_TRUE(gate::readMessage(base, 5, message));
  EXPECT_EQ(gate::writeMessage(message).status, gate::WriteStatus::unchanged);
  EXPECT_EQ(fs::last_write_time(dir / "5.MSG"), set);
}

TEST(WriteMessage, AFileSizeLimitBelowTheImageLeavesTheFileAsItWas) {
  ScratchDir dir;
  writeMessageFile(dir / "5.MSG", "text");
  const gate::MessageBase base = scanned(dir);
  const std::string before = testsupport::readFile(dir / "5.MSG");
  // The limit, a stand-in for a full disk, is set in a child of its own.
  testsupport::inChild([&](testsupport::ChildChecks& checks) {
    // By default SIGXFSZ ends the process when a write would go beyond the limit; ignored, it
    // leaves the call to fail with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is the file's present size: its old bytes could still be overwritten, and only
    // growth is refused. A rewrite that changed them first and met the limit afterwards would have
    // to put them back.
    rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    gate::MessageInHand message;
    if (!CHILD_CHECK(checks, gate::readMessage(base, 5, message).status == gate::MessageReadStatus::read)) return;
    message.text().assign(std::string(4096, 'x'));
    const gate::WriteResult result = gate::writeMessage(message);
    CHILD_CHECK(checks, result.status == gate::WriteStatus::failed && result.failure.error == EFBIG);
  });
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), before);
}

// ---- A write that fails part-way ----

// A disk that takes `accepted` bytes of the rewrite and then fails with EIO,
// once; the writes after that (putting the old bytes back) go through. The
// calls of one test run one after another, so plain counters do.
struct FailingDisk {
  // Static, as the functions handed to RewriteCalls carry no object with them. The values outlive
  // a case, so each case must set them anew.
  static inline std::size_t accepted = 0;
  static inline bool failed = false;
  static inline int fallocateError = 0;

  // A short write comes before the error. With accepted at 600, a call for 1000 bytes writes 600
  // and returns 600; the next call finds 0 left, sets failed and returns EIO, and the calls after
  // it pass straight through.
  static ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
    if (failed) return ::pwrite(fd, bytes, count, offset);
    if (accepted == 0) {
      failed = true;
      errno = EIO;
      return -1;
    }
    const std::size_t n = std::min(count, accepted);
    accepted -= n;
    return ::pwrite(fd, bytes, n, offset);
  }
  // Like posix_fallocate, this returns the error number itself instead of setting errno.
  static int fallocate(int fd, off_t offset, off_t length) {
    return fallocateError != 0 ? fallocateError : posix_fallocate(fd, offset, length);
  }
  static int ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
};

TEST(WriteMessage, AWriteThatFailsPartWayLeavesTheFileByteIdentical) {
  constexpr gate::RewriteCalls failingCalls{FailingDisk::pwrite, FailingDisk::fallocate, FailingDisk::ftruncate};
  // 33 bytes of lines and 3000 o's make 3033, with no line end or NUL behind them. The read adds
  // \r\n and the write a NUL, so even the text as read goes out 3 bytes longer than stored. That
  // is why a case that changes the header alone can be torn past the old end.
  const std::string original = "The original text\r\nof a message\r\n" + std::string(3000, 'o');
  struct Case {
    const char* what;
    std::size_t textLength;  // 0: the text as read, only the header changed
    std::size_t accepted;    // bytes that go out before the failure
    int fallocateError = 0;
    // The header as read is in its room already and goes out as it is:
    // it is put back from there, not from bytes kept aside.
    bool headerChanged = true;
  };
  // accepted is measured over the whole image, header included. In the case that is one byte
  // longer, the image is the header and 3034 bytes, of which all but the last go out. The ENOSPC
  // case expects the error of fallocate to come back, not EIO.
  const std::vector<Case> cases = {
      {"shorter, half of it written", 1000, 600},
      {"shorter, nothing written", 1000, 0},
      {"a byte longer, failing at that byte", original.size() + 1, gate::headerSize + original.size()},
      {"longer within its blocks, torn past the old end", original.size() + 500,
       gate::headerSize + original.size() + 200},
      {"longer beyond its blocks, torn inside the old bytes", 9000, 2000},
      {"longer beyond its blocks, torn past the old end", 9000, 8000},
      {"longer, no room for it", 9000, 9000, ENOSPC},
      // The text read stays where it was read, and is put back from there.
      {"the header alone, torn inside it", 0, 100},
      {"the header alone, torn in the text", 0, gate::headerSize + 1000},
      {"the header alone, torn past the old end", 0, gate::headerSize + original.size() + 1},
      {"the text alone, torn inside the header", 1000, 100, 0, false},
      {"the text alone, torn in the text", 1000, 600, 0, false},
      {"the text alone, longer, torn past the old end", 9000, 8000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeMessageFile(dir / "1.MSG", original);
    const std::string before = testsupport::readFile(dir / "1.MSG");
    const gate::MessageBase base = scanned(dir);
    gate::MessageInHand message;
    ASSERT_TRUE(gate::readMessage(base, 1, message));
    if (c.headerChanged) gate::setFieldText(message.header().fromUserName, "a@b.c");
    // textLength counts the NUL that the write adds, so 1000 means 999 letters here.
    if (c.textLength != 0) message.text().assign(std::string(c.textLength - 1, 'n'));
    FailingDisk::accepted = c.accepted;
    // A true left over from the case before would let every write through, and nothing would fail.
    FailingDisk::failed = false;
    FailingDisk::fallocateError = c.fallocateError;

    const gate::WriteResult result = gate::writeMessage(message, failingCalls);
    EXPECT_EQ(result.status, gate::WriteStatus::failed);
    EXPECT_EQ(result.failure.error, c.fallocateError != 0 ? c.fallocateError : EIO);
    // This covers the length too: bytes added past the old end must be gone again.
    EXPECT_EQ(testsupport::readFile(dir / "1.MSG"), before) << "the message is torn";
  }
}

}  // namespace

namespace {

TEST(PreviewWrite, TellsWhatAWriteWouldDoAndChangesNothing) {
  struct Case {
    const char* what;
    std::string stored;                                     // the body in the file
    std::function<std::string(gate::MessageHeader&)> rule;  // changes the record, gives the text to write
    gate::WriteStatus status;
    // Tells what the write would do, not whether the contents differ: the read-only case changes
    // the cost field and still expects false.
    bool changesFile;
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  };
  const auto asRead = [](gate::MessageHeader&) { return std::string("text\r\n"); };
  // The body with trailing blanks is read as text\r\n, so the image differs from it at the fifth
  // byte, \r against a blank. Where no NUL is stored, six bytes become seven. A message that no
  // rule edited can therefore still be due for a write.
  const std::vector<Case> cases = {
      {"the text as stored, with its NUL", std::string("text\r\n\0", 7), asRead, gate::WriteStatus::unchanged, false},
      {"old bytes behind the NUL stay and change nothing", std::string("text\r\n\0old", 10), asRead,
       gate::WriteStatus::unchanged, false},
      {"trailing blanks that the read removed", "text  \r\n\r\n", asRead, gate::WriteStatus::written, true},
      {"no NUL at the end of the text", "text\r\n", asRead, gate::WriteStatus::written, true},
      {"a header field changed", std::string("text\r\n\0", 7),
       [](gate::MessageHeader& h) {
         gate::setFieldText(h.fromUserName, "Other");
         return std::string("text\r\n");
       },
       gate::WriteStatus::written, true},
      {"a longer text", std::string("text\r\n\0", 7),
       [](gate::MessageHeader&) { return std::string("text\r\nmore\r\n"); }, gate::WriteStatus::written, true},
      {"marked read-only", std::string("text\r\n\0", 7),
       [](gate::MessageHeader& h) {
         h.cost = 99;
         return std::string("text\r\n");
       },
       gate::WriteStatus::markedReadOnly, false, fs::perms::owner_read | fs::perms::others_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeMessageFile(dir / "3.MSG", c.stored);
    fs::permissions(dir / "3.MSG", c.mode);
    const std::string before = testsupport::readFile(dir / "3.MSG");
    const gate::MessageBase base = scanned(dir);
    gate::MessageInHand message;
    ASSERT_TRUE(gate::readMessage(base, 3, message));
    message.text().assign(c.rule(message.header()));
    const gate::WritePreview preview = gate::previewWrite(message);
    EXPECT_EQ(preview.result.status, c.status);
    EXPECT_EQ(preview.changesFile, c.changesFile);
    EXPECT_EQ(testsupport::readFile(dir / "3.MSG"), before);
  }
  gate::MessageInHand nothingRead;
  EXPECT_EQ(gate::previewWrite(nothingRead).result.status, gate::WriteStatus::notOpened);
}

}  // namespace
