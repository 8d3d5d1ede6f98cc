#include "gatecommon/files/io/append_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_checks.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

TEST(AppendLog, AppendsWholeLinesBehindWhatTheFileHeld) {
  ScratchDir dir;
  writeFile(dir / "kept.log", "an earlier run\n");
  // More than one buffer's worth, so that several writes go out.
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "remap line number " + std::to_string(i) + "\n";
  for (const char* name : {"kept.log", "new.log"}) {
    SCOPED_TRACE(name);
    const std::string before = fs::exists(dir / name) ? readFile(dir / name) : "";
    gate::OpenedLog opened = gate::openAppendLog((dir / name).string());
    ASSERT_TRUE(opened.log) << opened.refusal.reason();
    for (std::size_t start = 0; start < lines.size();) {
      const std::size_t end = lines.find('\n', start) + 1;
      opened.log->addLine(std::string_view(lines).substr(start, end - start));
      start = end;
    }
    EXPECT_TRUE(opened.log->close());
    EXPECT_EQ(readFile(dir / name), before + lines);
  }
}

TEST(AppendLog, RefusesWhatIsNoRegularFileWithoutBlocking) {
  ScratchDir dir;
  writeFile(dir / "target", "not to be touched\n");
  fs::create_symlink(dir / "target", dir / "link.log");
  fs::create_symlink(dir / "created-through-link", dir / "dangling.log");
  fs::create_directory(dir / "directory.log");
  ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "read-fifo.log").c_str(), 0644), 0);
  // With a reader, a FIFO opens for writing; it is still refused.
  const gate::FileDescriptor reader(::open((dir / "read-fifo.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);

  for (const char* name : {"link.log", "dangling.log", "directory.log", "fifo.log", "read-fifo.log"}) {
    SCOPED_TRACE(name);
    const gate::OpenedLog opened = gate::openAppendLog((dir / name).string());
    EXPECT_FALSE(opened.log);
    EXPECT_EQ(opened.refusal.error, gate::notRegularFile);
    EXPECT_EQ(opened.refusal.reason(), "not a regular file");
  }
  EXPECT_EQ(readFile(dir / "target"), "not to be touched\n");
  EXPECT_FALSE(fs::exists(dir / "created-through-link"));
  char byte;
  EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO received bytes";

  const gate::OpenedLog missingDirectory = gate::openAppendLog((dir / "nodir" / "x.log").string());
  EXPECT_FALSE(missingDirectory.log);
  EXPECT_EQ(missingDirectory.refusal.error, ENOENT);
}

TEST(AppendLog, AWriteThatFailsInsideALineLeavesOnlyWholeLines) {
  ScratchDir dir;
  const fs::path log = dir / "remap.log";
  const std::string earlier = "earlier\n";
  writeFile(log, earlier);
  const std::vector<std::string> lines = {"first line\n", "second line\n", "third line\n"};
  // The file-size limit stops the write in the middle of the second line,
  // as a disk that fills would; it is set in a child process of its own.
  const rlim_t limit = earlier.size() + lines[0].size() + 4;
  testsupport::inChild([&](testsupport::ChildChecks& checks) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    gate::OpenedLog opened = gate::openAppendLog(log.string());
    if (!CHILD_CHECK(checks, opened.log.has_value())) return;
    for (const std::string& line : lines) opened.log->addLine(line);
    const gate::IoResult closed = opened.log->close();
    CHILD_CHECK(checks, closed.error == EFBIG);
  });
  EXPECT_EQ(readFile(log), earlier + lines[0]);
}

// What a dry run tells of the log is what the open then meets.
TEST(LogPlace, TheLookAgreesWithTheOpen) {
  ScratchDir dir;
  writeFile(dir / "kept.log", "an earlier run\n");
  writeFile(dir / "target", "");
  fs::create_symlink(dir / "target", dir / "link.log");
  fs::create_directory(dir / "directory.log");
  ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0644), 0);
  using Kind = gate::LogPlace::Kind;
  struct Case {
    std::string path;
    Kind kind;
    int error;
  };
  std::vector<Case> cases = {
      {"", Kind::unnamed, ENOENT},
      {(dir / "kept.log").string(), Kind::appendable, 0},
      {(dir / "new.log").string(), Kind::creatable, 0},
      {(dir / "nodir" / "x.log").string(), Kind::notCreatable, ENOENT},
      {(dir / "link.log").string(), Kind::symbolicLink, gate::notRegularFile},
      {(dir / "directory.log").string(), Kind::notRegular, gate::notRegularFile},
      {(dir / "fifo.log").string(), Kind::notRegular, gate::notRegularFile},
      {(dir / "kept.log" / "below").string(), Kind::failed, ENOTDIR},
  };
  // Root may write a file whatever its mode.
  if (geteuid() != 0) {
    writeFile(dir / "read-only.log", "");
    fs::permissions(dir / "read-only.log", fs::perms::owner_read);
    cases.push_back({(dir / "read-only.log").string(), Kind::notAppendable, EACCES});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const gate::LogPlace place = gate::inspectLogPlace(c.path);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(place.refusal.error, c.error);
    EXPECT_EQ(gate::previewAppendLog(c.path).error, c.error);
    const gate::OpenedLog opened = gate::openAppendLog(c.path);
    EXPECT_EQ(opened.log.has_value(), c.error == 0);
    EXPECT_EQ(opened.refusal.error, c.error);
  }
  EXPECT_EQ(gate::inspectLogPlace((dir / "new.log").string()).kind, Kind::appendable) << "the open created it";
  EXPECT_EQ(gate::inspectLogPlace("plain.log").directory, ".");
  EXPECT_EQ(gate::inspectLogPlace("/plain.log").directory, "/");
}

// The log's clock, moved by the test.
struct TestClock {
  static inline std::int64_t now = 0;
  static std::int64_t read() { return now; }
};

TEST(AppendLog, KeepsNoLineLongerThanASecond) {
  ScratchDir dir;
  const fs::path log = dir / "remap.log";
  gate::IoCalls calls = gate::systemIoCalls;
  calls.coarseMilliseconds = TestClock::read;
  TestClock::now = 5000;
  gate::OpenedLog opened = gate::openAppendLog(log.string(), calls);
  ASSERT_TRUE(opened.log);
  gate::AppendLog& appended = *opened.log;
  // Each step: the clock, a line added or only a look (writeIfDue), and
  // what the file then holds.
  struct Step {
    std::int64_t now;
    const char* line;  // nullptr: writeIfDue
    const char* inFile;
  };
  const Step steps[] = {
      {5000, "a\n", ""},
      {5400, "b\n", ""},
      {5999, nullptr, ""},
      {6000, "c\n", "a\nb\nc\n"},
      {6200, "d\n", "a\nb\nc\n"},
      {7199, nullptr, "a\nb\nc\n"},
      {7200, nullptr, "a\nb\nc\nd\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    TestClock::now = step.now;
    step.line ? appended.addLine(step.line) : appended.writeIfDue();
    EXPECT_EQ(readFile(log), step.inFile);
  }
  EXPECT_TRUE(appended.close());
}

// A sysop's one run as root must not shut the owner of the log's
// directory (the package's ftn) out of the log: a log root makes there is
// made new and given to that directory's owner and group, mode 0640 also
// under root's umask 077, so that the group (adm) reads it from its first
// line. A file root did not make keeps its owner, and so does one in
// root's own directory, which follows the umask.
TEST(AppendLog, ALogRootMakesInAnotherUsersDirectoryIsThatUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root's runs make a log for another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody to own the log's directory";
  const uid_t owner = nobody->pw_uid;
  const gid_t group = 4242;  // the directory's, not its owner's own group
  const gid_t nobodysGroup = nobody->pw_gid;
  const mode_t mask = 077;
  const mode_t before = umask(mask);
  ScratchDir scratch;
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path theirs = scratch / "theirs";
  const fs::path ours = scratch / "ours";
  fs::create_directory(theirs);
  fs::create_directory(ours);
  ASSERT_EQ(chown(theirs.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0750), 0);
  writeFile(theirs / "roots.log", "made by root before\n");
  ASSERT_EQ(chmod((theirs / "roots.log").c_str(), 0600), 0);
  struct Case {
    fs::path log;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  for (const Case& c : {Case{theirs / "new.log", owner, group, 0640}, Case{theirs / "roots.log", 0, 0, 0600},
                        Case{ours / "new.log", 0, 0, 0666 & ~mask}}) {
    SCOPED_TRACE(c.log.string());
    const std::string before = fs::exists(c.log) ? readFile(c.log) : "";
    gate::OpenedLog opened = gate::openAppendLog(c.log.string());
    ASSERT_TRUE(opened.log) << opened.refusal.reason();
    opened.log->addLine("root's line\n");
    EXPECT_TRUE(opened.log->close());
    struct stat facts {};
    ASSERT_EQ(lstat(c.log.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, c.owner);
    EXPECT_EQ(facts.st_gid, c.group);
    EXPECT_EQ(facts.st_mode & 07777, c.mode);
    EXPECT_EQ(readFile(c.log), before + "root's line\n");
  }
  // The owner's own run appends to the log root made.
  testsupport::inChild([&](testsupport::ChildChecks& checks) {
    if (!CHILD_CHECK(checks, testsupport::becomeUser(owner, nobodysGroup))) return;
    gate::OpenedLog opened = gate::openAppendLog((theirs / "new.log").string());
    if (!checks.check(opened.log.has_value(), "the owner opens the log: " + opened.refusal.reason())) return;
    opened.log->addLine("the owner's line\n");
    CHILD_CHECK(checks, static_cast<bool>(opened.log->close()));
  });
  EXPECT_EQ(readFile(theirs / "new.log"), "root's line\nthe owner's line\n");
  umask(before);
}

}  // namespace
