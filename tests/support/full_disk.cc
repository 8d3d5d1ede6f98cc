/*
 * Makes the conditions for full-disk tests: a tmpfs of limited size, a way to use up its pages,
 * and messages sized to page boundaries. SetUp mounts before the test body runs and skips the test
 * if that fails; TearDown unmounts.
 */
#include "support/full_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace testsupport {

std::string onePageMessage() {
  const std::string start = "From: a@b.c\r\n";
  const HeaderFields fields = testsupport::inboundFromGateway;
  // The padding is what header and From line leave of the page, so the file is exactly 4096 bytes.
  return messageFileBytes(makeHeader(fields), start + std::string(diskPage - gate::headerSize - start.size(), 'y'));
}

std::string writeSparseMessage(const std::filesystem::path& path) {
  const std::string firstPage = onePageMessage();
  const std::string tail = "old bytes behind the hole";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::pwrite(fd, firstPage.data(), firstPage.size(), 0), static_cast<ssize_t>(diskPage));
  // Writing at 8192 leaves bytes 4096 to 8191 untouched, which makes the hole.
  EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), 2 * diskPage), static_cast<ssize_t>(tail.size()));
  struct stat info;
  EXPECT_EQ(fstat(fd, &info), 0);
  // st_blocks counts units of 512 bytes; three full pages would take 24.
  EXPECT_LT(info.st_blocks * 512, static_cast<off_t>(3 * diskPage)) << "the message has no hole";
  ::close(fd);
  return firstPage + std::string(diskPage, '\0') + tail;
}

ScratchMount::ScratchMount(const std::filesystem::path& at, const std::string& size) : at_(at) {
  if (geteuid() != 0) {
    failure_ = "mounting a tmpfs needs root";
    return;
  }
  // Private propagation keeps the mount from spreading back to the parent namespace.
  if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  const std::string options = "size=" + size + ",mode=0755";
  if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    failure_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

ScratchMount::~ScratchMount() {
  if (failure_.empty()) umount2(at_.c_str(), MNT_DETACH);
}

bool ScratchMount::remountReadOnly() const {
  // A remount replaces the flags, so nosuid and nodev are given again.
  return failure_.empty() &&
         mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void FullDisk::SetUp() {
  std::filesystem::create_directory(disk());
  mount_.emplace(disk(), "128k");
  if (!mount_->failure().empty()) GTEST_SKIP() << mount_->failure() << "; the full-disk tests did not run";
}

void FullDisk::TearDown() { mount_.reset(); }

void FullDisk::fill() const {
  std::ofstream filler(disk() / "filler", std::ios::binary);
  const std::string chunk(diskPage, 'f');
  // Flushing after each chunk makes a failed write show at once and end the loop.
  while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
  }
  std::ofstream probe(disk() / "probe", std::ios::binary);
  probe << 'p';
  probe.flush();
  ASSERT_FALSE(probe) << "the disk is not full";
}

}  // namespace testsupport
