/*
 * Exercises a directory of numbered message files from listing to writing. scanMessageDir must run
 * first: it records in the MessageBase which numbers are present, and the path, read, write and
 * preview calls then work from that base. Several tests change the directory after the scan, to
 * check that a stale listing never leads to a link or FIFO being opened or a file being created.
 * Failures that need another user or a size limit run in a forked child, which reports through its
 * exit status.
 */
#include "gatecommon/message_base.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

std::string body(std::size_t n) { return std::string(n, 'b'); }

// The listing is taken once, here. Files a test changes afterwards no longer match the returned
// base, which the tests on replaced files rely on. The scan's own result is dropped, so tests that
// check count or error call scanMessageDir themselves.
gate::MessageBase scanned(const ScratchDir& dir, std::int32_t maxsize = 16384) {
  gate::MessageBase base;
  base.messageDirectory = dir.path().string();
  base.maxsize = maxsize;
  gate::scanMessageDir(base);
  return base;
}

void writeMessageFile(const fs::path& path, std::string_view text) {
  testsupport::writeFile(path, testsupport::messageFileBytes(testsupport::makeHeader({}), text));
}

// first and highest are 0 when no name yields a number. count goes by names and present by
// numbers, so the two can differ: 5.MSG and 005.MSG give a count of 2 but only the number 5.
struct ScanCase {
  const char* what;
  std::vector<std::string> files;
  int count, first, highest;
  std::vector<int> present;
};

TEST(ScanMessageDir, CountsNamesAndMarksNumbers) {
  const std::vector<ScanCase> cases = {
      {"empty", {}, 0, 0, 0, {}},
      {"names yielding 0", {"0.MSG", "abc.MSG", ".msg"}, 0, 0, 0, {}},
      {"3 and 9", {"3.MSG", "9.msg"}, 2, 3, 9, {3, 9}},
      {"1 alone", {"1.MSG"}, 1, 1, 1, {1}},
      {"a number under two names counts twice", {"5.MSG", "005.MSG"}, 2, 5, 5, {5}},
      {"letters behind the digits", {"42abc.MsG"}, 1, 42, 42, {42}},
      {"outside 1 to 32767", {"-5.MSG", "32768.MSG", "99999999999999999999.MSG", "32767.MSG"}, 1, 32767, 32767, {32767}},
      {"other extensions", {"7.txt", "7.msg.bak", "8.MSGX"}, 0, 0, 0, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const std::string& name : c.files) testsupport::writeFile(dir / name, "x");
    gate::MessageBase base;
    base.messageDirectory = dir.path().string();
    // The scan fills in the base as well as returning its count, so the checks below must come
    // after this call.
    EXPECT_EQ(gate::scanMessageDir(base).count, c.count);
    EXPECT_EQ(base.firstNumber, c.first);
    EXPECT_EQ(base.highestNumber, c.highest);
    std::vector<int> present;
    // Starting at 0 shows that names such as abc.MSG, which yield 0, do not mark 0 as present. In
    // an empty directory the loop still asks about 0 once.
    for (int n = 0; n <= base.highestNumber; ++n)
      if (gate::isPresent(base, n)) present.push_back(n);
    EXPECT_EQ(present, c.present);
  }
}

TEST(ScanMessageDir, ListsOnlyRegularFiles) {
  ScratchDir dir;
  ScratchDir outside;
  writeMessageFile(outside / "target", "text");
  // The directory, the link and the FIFO all carry numbers above 2, so counting any of them would
  // raise highestNumber.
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
  // An error must be told apart from an empty directory, since both give a count of 0; only the
  // error field differs.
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
    EXPECT_EQ(scan.error, c.error) << std::strerror(scan.error);
    EXPECT_EQ(base.highestNumber, 0);
  }
  // A readable empty directory is no error.
  gate::MessageBase empty;
  empty.messageDirectory = dir.path().string();
  EXPECT_EQ(gate::scanMessageDir(empty).error, 0);
}

TEST(MessagePath, PrefersTheCapitalThenTheSmallThenByteOrder) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  };
  // Where neither all-capital nor all-small letters exist, byte order decides: 12.MsG comes before
  // 12.mSg and 12.msG because 'M' sorts before 'm'.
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
    // Presence goes by the number a name yields, the path by the exact digits, so a number can be
    // present and still have no path.
    ASSERT_TRUE(gate::isPresent(base, 12));
    const std::optional<std::string> path = gate::messagePath(base, 12);
    EXPECT_EQ(path, c.chosen ? std::optional((dir / *c.chosen).string()) : std::nullopt);
  }
}

TEST(TrimText, EndsInOneCrLfWithoutTrailingWhiteSpace) {
  // The text is first cut at its first NUL, then stripped from the end, then given one CR LF. The
  // strings with a NUL inside need their explicit length, or the constructor would stop at that
  // NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"text", "text\r\n"},
      {"text \t\r\n\r\n \f\v", "text\r\n"},
      {"", "\r\n"},
      {std::string("\0rest", 5), "\r\n"},
      {std::string("a\0b", 3), "a\r\n"},
      {"\r", "\r\r\n"},  // the first byte always stays
      {"   ", " \r\n"},
      {"caf\xe9", "caf\xe9\r\n"},  // high bytes are no white space
      {"ends\xa0", "ends\xa0\r\n"},
  };
  for (const auto& [text, trimmed] : cases) {
    std::string t = text;
    gate::trimText(t);
    EXPECT_EQ(t, trimmed);
  }
}

TEST(ReadMessage, GivesHeaderAndTrimmedText) {
  ScratchDir dir;
  testsupport::HeaderFields fields{"Uucp", "Sysop", 250, 12, 250, 13, gate::attribute::local};
  testsupport::writeFile(dir / "7.MSG", testsupport::messageFileBytes(testsupport::makeHeader(fields), "Hello\r\n\r\n  "));
  const gate::MessageBase base = scanned(dir);
  gate::MessageRecord record;
  const std::optional<std::string> text = gate::readMessage(base, record, 7);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Hello\r\n");
  // The caller gets room to lengthen the text by at least 1023 bytes without a reallocation.
  EXPECT_GE(text->capacity() - text->size(), 1023u);
  EXPECT_EQ(record.number, 7);
  EXPECT_EQ(record.header, testsupport::makeHeader(fields));
}

TEST(ReadMessage, RefusesWhatCannotBeAMessage) {
  struct Case {
    const char* what;
    std::size_t bodyLength;
    std::int32_t maxsize;
    bool readable;
  };
  // A body may have from 1 to maxsize bytes, both ends included, and the header does not count
  // towards the limit. With maxsize 0 or below, no length fits.
  const Case cases[] = {
      {"header only", 0, 16384, false},
      {"one-byte body", 1, 16384, true},
      {"body of maxsize", 100, 100, true},
      {"body over maxsize", 101, 100, false},
      {"maxsize 0", 1, 0, false},
      {"negative maxsize", 1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeMessageFile(dir / "1.MSG", body(c.bodyLength));
    const gate::MessageBase base = scanned(dir, c.maxsize);
    gate::MessageRecord record;
    EXPECT_EQ(gate::readMessage(base, record, 1).has_value(), c.readable);
  }
  ScratchDir dir;
  testsupport::writeFile(dir / "1.MSG", std::string(100, 'h'));  // shorter than a header
  gate::MessageRecord record;
  EXPECT_FALSE(gate::readMessage(scanned(dir), record, 1));
}

TEST(ReadMessage, NeverOpensWhatReplacedTheFileSinceTheScan) {
  ScratchDir dir;
  ScratchDir outside;
  writeMessageFile(outside / "secret", "secret text");
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) writeMessageFile(dir / name, "text");
  // The scan has to come before the swaps below, so that 1, 2 and 3 are still listed when they are
  // read. 0 and 4 were never listed.
  const gate::MessageBase base = scanned(dir);
  fs::remove(dir / "1.MSG");
  fs::remove(dir / "2.MSG");
  fs::create_symlink(outside / "secret", dir / "2.MSG");
  fs::remove(dir / "3.MSG");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(mkfifo((dir / "3.MSG").c_str(), 0644), 0);  // must not block
  gate::MessageRecord record;
  for (int n : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(gate::readMessage(base, record, n));
  }
}

TEST(WriteMessage, WritesInPlaceWithoutTruncating) {
  ScratchDir dir;
  writeMessageFile(dir / "5.MSG", "a rather long original text");
  const gate::MessageBase base = scanned(dir);
  gate::MessageRecord record;
  ASSERT_TRUE(gate::readMessage(base, record, 5));
  gate::setFieldText(record.header.toUserName, "Usenet");
  ASSERT_EQ(gate::writeMessage(base, record, 5, "short\r\n").status, gate::WriteStatus::written);

  std::string remains = "a rather long original text";
  // The new text and its NUL take 8 bytes and replace "a rather"; the remaining " long original
  // text" stays in the file behind the NUL. Reading stops at the NUL, so the old bytes do not come
  // back.
  remains.replace(0, 8, std::string("short\r\n\0", 8));
  const std::string expected = testsupport::messageFileBytes(record.header, remains);
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), expected);
  gate::MessageRecord again;
  EXPECT_EQ(gate::readMessage(base, again, 5), "short\r\n");
  EXPECT_EQ(again.header, record.header);

  // A text longer than the old body makes the file grow. It is stored as given, with a NUL but no
  // added line end: trimming belongs to reading.
  const std::string longer(5000, 'L');
  ASSERT_TRUE(gate::writeMessage(base, record, 5, longer));
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), testsupport::messageFileBytes(record.header, longer + '\0'));
}

TEST(WriteMessage, LeavesAloneWhatIsNotToBeWritten) {
  ScratchDir dir;
  ScratchDir outside;
  writeMessageFile(outside / "target", "outside");
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) writeMessageFile(dir / name, "text");
  // This name marks 4 as present, but a write to 4 looks for 4.MSG and must not fall back on this
  // file.
  testsupport::writeFile(dir / "04.MSG", "x");
  const gate::MessageBase base = scanned(dir);
  // No write bit for anyone: read-only, also for root.
  fs::permissions(dir / "1.MSG", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::remove(dir / "2.MSG");
  fs::remove(dir / "3.MSG");
  fs::create_symlink(outside / "target", dir / "3.MSG");
  const std::string readOnlyBefore = testsupport::readFile(dir / "1.MSG");
  const std::string targetBefore = testsupport::readFile(outside / "target");

  // Only a file that is there but has no write bit counts as markedReadOnly; a missing file or a
  // link is notOpened.
  const std::map<int, gate::WriteStatus> cases = {
      {1, gate::WriteStatus::markedReadOnly},
      {2, gate::WriteStatus::notOpened},  // removed since the scan
      {3, gate::WriteStatus::notOpened},  // a link in its place
      {4, gate::WriteStatus::notOpened},  // only a name that is not the plain one
      {9, gate::WriteStatus::notOpened},  // never there
  };
  gate::MessageRecord record;
  for (const auto& [n, status] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(gate::writeMessage(base, record, n, "new\r\n").status, status);
  }
  EXPECT_EQ(testsupport::readFile(dir / "1.MSG"), readOnlyBefore);
  // A refused write must not create the file it did not find, neither the removed 2.MSG nor a
  // 4.MSG beside 04.MSG.
  EXPECT_FALSE(fs::exists(dir / "2.MSG"));
  EXPECT_EQ(testsupport::readFile(outside / "target"), targetBefore);
  EXPECT_FALSE(fs::exists(dir / "4.MSG"));
}

TEST(WriteMessage, AFileThisUserMayNotWriteIsAFailedWriteUnlessMarkedReadOnly) {
  // Root may write anything; its case is run by a child that becomes the
  // user nobody, which may read the files but write none of them.
  const bool root = geteuid() == 0;
  ScratchDir dir;
  // The child must be able to enter the directory as nobody, so that the mode of the file itself
  // is what refuses the write.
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

  // Only the child gives up its rights, so the parent can still read the files afterwards. The
  // child leaves by _exit, which skips the destructors and exit handlers it inherited from the
  // test program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid would be refused. Exit
    // status 2 keeps a failed switch apart from a failed check.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const gate::MessageRecord record;
    // Message 1 has a write bit for somebody, so being refused is a failure with EACCES. Message 2
    // has none for anybody, which is a mark to respect and not an error.
    const gate::WriteResult refused = gate::writeMessage(base, record, 1, "new\r\n");
    const gate::WriteResult marked = gate::writeMessage(base, record, 2, "new\r\n");
    _exit(refused.status == gate::WriteStatus::failed && refused.error == EACCES &&
                  gate::describeWriteFailure(base, 1, refused) ==
                      "cannot write " + (dir / "1.MSG").string() + ": " + std::strerror(EACCES) &&
                  marked.status == gate::WriteStatus::markedReadOnly
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has to
  // stop the test here.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::readFile(dir / "1.MSG"), before1);
  EXPECT_EQ(testsupport::readFile(dir / "2.MSG"), before2);
}

TEST(WriteMessage, AFailedWriteIsReportedAndLeavesTheFileAsItWas) {
  ScratchDir dir;
  writeMessageFile(dir / "5.MSG", "text");
  const gate::MessageBase base = scanned(dir);
  gate::MessageRecord record;
  ASSERT_TRUE(gate::readMessage(base, record, 5));
  const std::string before = testsupport::readFile(dir / "5.MSG");
  // A file-size limit below the new image stands in for a full disk.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process that writes past the limit; ignored, it lets the write
    // fail with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is the file's present size, so rewriting it at that length would pass, while the
    // 4096 letters need more.
    rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    const gate::WriteResult result = gate::writeMessage(base, record, 5, std::string(4096, 'x'));
    _exit(result.status == gate::WriteStatus::failed && result.error == EFBIG ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A write that crosses the limit may store the bytes that still fit, so this holds only if
  // writeMessage leaves no such part behind.
  EXPECT_EQ(testsupport::readFile(dir / "5.MSG"), before);
}

}  // namespace

namespace {

// Each case stores a body, reads it, lets its rule edit the record and compares the preview with
// the expected outcome. A status of written can go with changesFile false: the write would succeed
// but put back the bytes already there.
TEST(PreviewWrite, TellsWhatAWriteWouldDoAndChangesNothing) {
  struct Case {
    const char* what;
    std::string stored;                                     // the body in the file
    std::function<std::string(gate::MessageRecord&)> rule;  // changes the record, gives the text to write
    gate::WriteStatus status;
    bool changesFile;
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  };
  // The stored bodies used with this rule all read back as this text. A body stored without the
  // NUL still counts as changed, since a write would add that byte and lengthen the file from 6 to
  // 7 body bytes.
  const auto asRead = [](gate::MessageRecord&) { return std::string("text\r\n"); };
  const std::vector<Case> cases = {
      {"the text as stored, with its NUL", std::string("text\r\n\0", 7), asRead, gate::WriteStatus::written, false},
      {"old bytes behind the NUL stay and change nothing", std::string("text\r\n\0old", 10), asRead,
       gate::WriteStatus::written, false},
      {"trailing blanks that the read removed", "text  \r\n\r\n", asRead, gate::WriteStatus::written, true},
      {"no NUL at the end of the text", "text\r\n", asRead, gate::WriteStatus::written, true},
      {"a header field changed", std::string("text\r\n\0", 7),
       [](gate::MessageRecord& r) {
         gate::setFieldText(r.header.fromUserName, "Other");
         return std::string("text\r\n");
       },
       gate::WriteStatus::written, true},
      {"a longer text", std::string("text\r\n\0", 7),
       [](gate::MessageRecord&) { return std::string("text\r\nmore\r\n"); }, gate::WriteStatus::written, true},
      {"marked read-only", std::string("text\r\n\0", 7),
       [](gate::MessageRecord& r) {
         // The edit would change the file if it could be written, so this case shows that the
         // read-only mark alone makes changesFile false.
         r.header.cost = 99;
         return std::string("text\r\n");
       },
       gate::WriteStatus::markedReadOnly, false, fs::perms::owner_read | fs::perms::others_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeMessageFile(dir / "3.MSG", c.stored);
    // The mode is set after the file is written, as one without a write bit could refuse that
    // first write.
    fs::permissions(dir / "3.MSG", c.mode);
    const std::string before = testsupport::readFile(dir / "3.MSG");
    const gate::MessageBase base = scanned(dir);
    gate::MessageRecord record;
    ASSERT_TRUE(gate::readMessage(base, record, 3));
    // The rule changes the record as well as giving the text, so it must run between the read and
    // the preview.
    const std::string text = c.rule(record);
    const gate::WritePreview preview = gate::previewWrite(base, record, 3, text);
    EXPECT_EQ(preview.result.status, c.status);
    EXPECT_EQ(preview.changesFile, c.changesFile);
    EXPECT_EQ(testsupport::readFile(dir / "3.MSG"), before);
  }
  // With no file for number 3 there is nothing to compare, and the preview reports what
  // writeMessage would.
  ScratchDir empty;
  EXPECT_EQ(gate::previewWrite(scanned(empty), gate::MessageRecord{}, 3, "x\r\n").result.status,
            gate::WriteStatus::notOpened);
}

}  // namespace
