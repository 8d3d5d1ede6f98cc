/*
 * Checks reading to the end of a descriptor, reading a whole path and appending to a log, against
 * real files, directories, FIFOs and symlinks in a scratch directory. The reading tests expect a
 * failure as a value, an errno beside the status, with no bytes lost or made up. The writing tests
 * go from openAppendLog through addLine to close, and read the log back only after that. The last
 * one does so in a forked child, which keeps the lowered file-size limit and the ignored signal
 * out of the test process.
 */
#include "gatecommon/files/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

// ---- Whole files ----

TEST(ReadToEnd, AReadErrorIsAResultAndNotTheEnd) {
  ScratchDir dir;
  // A directory opens for reading, but read() on it fails with EISDIR, so the error comes without
  // a faulty disk.
  const gate::FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  std::string bytes = "kept";
  EXPECT_EQ(gate::readToEnd(directory.get(), bytes).error, EISDIR);
  EXPECT_EQ(bytes, "kept");
}

TEST(ReadToEnd, ReadsPastAHintThatIsTooSmall) {
  ScratchDir dir;
  std::string contents;
  // 13 and 256 share no factor, so any 256 bytes in a row hold every byte value once, NUL and
  // newline included.
  for (int i = 0; i < 100000; ++i) contents += static_cast<char>(i * 13 % 256);
  writeFile(dir / "big", contents);
  // Two hints fall short of the 100000 bytes and the third matches them; none may act as a limit.
  for (const std::size_t hint : {std::size_t{0}, std::size_t{10}, contents.size()}) {
    SCOPED_TRACE(hint);
    const gate::FileDescriptor file(::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC));
    // The x proves that the bytes are appended and do not replace what the string held.
    std::string bytes = "x";
    ASSERT_TRUE(gate::readToEnd(file.get(), bytes, hint));
    EXPECT_EQ(bytes, "x" + contents);
  }
}

TEST(ReadWholeFile, TellsWhatStandsAtThePath) {
  ScratchDir dir;
  writeFile(dir / "file", "contents\n");
  fs::create_directory(dir / "directory");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // must not block
  fs::create_symlink("file", dir / "link");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string path;
    gate::ReadStatus status;
    std::string bytes;
    int error;
  };
  // A path that runs through a regular file (ENOTDIR) counts as missing just like an absent name
  // (ENOENT); only the error tells them apart.
  std::vector<Case> cases = {
      {(dir / "file").string(), gate::ReadStatus::read, "contents\n", 0},
      {(dir / "link").string(), gate::ReadStatus::read, "contents\n", 0},
      {(dir / "missing").string(), gate::ReadStatus::missing, "", ENOENT},
      {(dir / "file" / "below").string(), gate::ReadStatus::missing, "", ENOTDIR},
      {(dir / "directory").string(), gate::ReadStatus::notRegular, "", 0},
      {(dir / "fifo").string(), gate::ReadStatus::notRegular, "", 0},
      {(dir / "loop").string(), gate::ReadStatus::openFailed, "", ELOOP},
  };
  // A regular file whose first read fails with EIO.
  if (fs::is_regular_file("/proc/self/mem")) cases.push_back({"/proc/self/mem", gate::ReadStatus::readFailed, "", EIO});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const gate::WholeFile file = gate::readWholeFile(c.path);
    EXPECT_EQ(file.status, c.status);
    EXPECT_EQ(file.bytes, c.bytes);
    EXPECT_EQ(file.error, c.error);
  }
}

// ---- The log ----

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
    // Every line ends in a newline, so find never returns npos, whose + 1 would wrap to 0 and
    // start the loop over.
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
  // This link leads to a regular file and is refused all the same. Following the dangling one
  // below could create its target, which is checked after the loop.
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
    EXPECT_TRUE(opened.refusal.notRegular);
    EXPECT_EQ(opened.refusal.reason(), "not a regular file");
  }
  EXPECT_EQ(readFile(dir / "target"), "not to be touched\n");
  EXPECT_FALSE(fs::exists(dir / "created-through-link"));
  char byte;
  // A read of 0 (no writer left) or -1 (EAGAIN) both mean an empty FIFO; only a positive count is
  // a stray write.
  EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO received bytes";

  const gate::OpenedLog missingDirectory = gate::openAppendLog((dir / "nodir" / "x.log").string());
  EXPECT_FALSE(missingDirectory.log);
  EXPECT_FALSE(missingDirectory.refusal.notRegular);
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
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail with
    // EFBIG, which close must report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    gate::OpenedLog opened = gate::openAppendLog(log.string());
    if (!opened.log) _exit(2);
    for (const std::string& line : lines) opened.log->addLine(line);
    const gate::IoResult closed = opened.log->close();
    // _exit skips the exit handlers and the stdio buffers inherited from the parent, so the child
    // adds nothing to the test's output. Status 2 means the log did not open, 1 that close gave
    // another result.
    _exit(closed.error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "close did not report EFBIG";
  // The limit is 8 + 11 + 4 = 23 bytes, which leaves room for "seco" of the second line. The file
  // must end at byte 19, without that fragment and without the third line.
  EXPECT_EQ(readFile(log), earlier + lines[0]);
}

}  // namespace
