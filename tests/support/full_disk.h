// A full disk, or a read-only one, for the tests: a small tmpfs that the
// test mounts, which takes root; without it the tests that use it are
// skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace testsupport {

// tmpfs hands out room in pages: a file of up to one page keeps that page.
inline constexpr std::size_t diskPage = 4096;

// A message of exactly one page whose text both programs lengthen: Zandrel
// appends a Via line, Vossek writes the CR LF and NUL that trimming adds.
// Both take it: from Uucp at 2:250/12, the From line naming a@b.c.
std::string onePageMessage();

// Writes a sparse message at `path` and returns its bytes as they read:
// page 0 holds a message like onePageMessage's, without a NUL; page 1 is a
// hole (it reads as NULs, so the text ends there); page 2 holds a few old
// bytes. A rewrite that lengthens the text is shorter than the file, yet
// reaches into the hole, which takes a new page.
std::string writeSparseMessage(const std::filesystem::path& path);

// A tmpfs of `size` (as mount takes it: "128k") mounted on an existing
// directory, in a mount namespace of this process's own where it can have
// one, so that the mount is gone with the process whatever happens; it is
// unmounted when the object goes.
class ScratchMount {
 public:
  ScratchMount(const std::filesystem::path& at, const std::string& size);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  // Empty when mounted; else why not.
  const std::string& failure() const { return failure_; }
  // Nothing on it can be written from here on.
  bool remountReadOnly() const;

 private:
  std::filesystem::path at_;
  std::string failure_;
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path disk() const { return scratch / "disk"; }
  // Takes every page that is left.
  void fill() const;

  ScratchDir scratch;

 private:
  std::optional<ScratchMount> mount_;
};

}  // namespace testsupport
