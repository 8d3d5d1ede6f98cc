/*
 * Checks reading at two levels: readToEnd, which appends a descriptor's remaining bytes to a
 * string, and readWholeFile, which takes a path and sorts the outcome into a status, the bytes and
 * an errno value. The tests use real files, directories, links and a FIFO in a scratch directory,
 * so the errors come from the system itself.
 */
#include "gatecommon/files/io/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::writeFile;

TEST(ReadToEnd, AReadErrorIsAResultAndNotTheEnd) {
  ScratchDir dir;
  // Opening a directory read-only succeeds, but read() on it fails with EISDIR, which gives a read
  // error without any faked calls.
  const gate::FileDescriptor directory(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  std::string bytes = "kept";
  EXPECT_EQ(gate::readToEnd(directory.get(), bytes).error, EISDIR);
  EXPECT_EQ(bytes, "kept");
}

TEST(ReadToEnd, ReadsPastAHintThatIsTooSmall) {
  ScratchDir dir;
  std::string contents;
  // 13 shares no factor with 256, so every byte value turns up, NUL included, and a read that
  // stopped at a NUL would come out short.
  for (int i = 0; i < 100000; ++i) contents += static_cast<char>(i * 13 % 256);
  writeFile(dir / "big", contents);
  for (const std::size_t hint : {std::size_t{0}, std::size_t{10}, contents.size()}) {
    SCOPED_TRACE(hint);
    const gate::FileDescriptor file(::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC));
    // The leading x shows that reading appends and doesn't overwrite.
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
  // A link that names itself can't be resolved, so open fails with ELOOP; that counts as
  // openFailed, while ENOENT and ENOTDIR both count as missing.
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string path;
    gate::ReadStatus status;
    std::string bytes;
    int error;
  };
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
    // A directory or FIFO is turned down by its type and not by a failed call, so its error stays
    // 0.
    EXPECT_EQ(file.failure.error, c.error);
  }
}

}  // namespace
