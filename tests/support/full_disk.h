// A full disk for the tests: a small tmpfs that the test mounts, which
// takes root; without it the tests that use it are skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace testsupport {

// tmpfs hands out room in pages: a file of up to one page keeps that page.
inline constexpr std::size_t diskPage = 4096;

// A message of exactly one page whose text both programs lengthen: Zandrel
// appends a Via line, Vossek writes the CR LF and NUL that trimming adds.
// Both take it: from Uucp at 2:250/12, the From line naming a@b.c.
std::string onePageMessage();

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path disk() const { return scratch / "disk"; }
  // Takes every page that is left.
  void fill() const;

  ScratchDir scratch;

 private:
  bool mounted_ = false;
};

}  // namespace testsupport
