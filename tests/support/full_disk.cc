#include "support/full_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace testsupport {

std::string onePageMessage() {
  const std::string start = "From: a@b.c\r\n";
  const HeaderFields fields{.from = "Uucp", .to = "Sysop", .origNet = 250, .origNode = 12, .destNet = 250,
                            .destNode = 12};
  return messageFileBytes(makeHeader(fields), start + std::string(diskPage - gate::headerSize - start.size(), 'y'));
}

void FullDisk::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk tests did not run";
  // A mount namespace of this test process's own, so that the mount is
  // gone with the process whatever happens; without one it is undone by
  // TearDown.
  if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  std::filesystem::create_directory(disk());
  if (mount("tmpfs", disk().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno) << "); the full-disk tests did not run";
  mounted_ = true;
}

void FullDisk::TearDown() {
  if (mounted_) umount2(disk().c_str(), MNT_DETACH);
}

void FullDisk::fill() const {
  std::ofstream filler(disk() / "filler", std::ios::binary);
  const std::string chunk(diskPage, 'f');
  while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
  }
  std::ofstream probe(disk() / "probe", std::ios::binary);
  probe << 'p';
  probe.flush();
  ASSERT_FALSE(probe) << "the disk is not full";
}

}  // namespace testsupport
