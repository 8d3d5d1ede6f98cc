/*
 * Stores a plan as a flat binary file and loads it back. The eight magic bytes come first, then
 * the entry count, the closing console bytes and five 32-bit values per entry, so three entries
 * take 16 + 60 = 76 bytes. Nothing in the file names a field, so the put calls and the get calls
 * must keep the same order.
 */
#include "plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace bench {
namespace fs = std::filesystem;

namespace {

constexpr std::array<char, 8> planMagic = {'B', 'P', 'L', 'A', 'N', '1', '\0', '\0'};

std::string wholeFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) throw std::runtime_error("cannot read " + path.string());
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A read that ends early leaves zeros at the tail; cutting them off makes readPlan report a
  // truncated plan instead of taking them for values.
  bytes.resize(got);
  return bytes;
}

}  // namespace

void writePlan(const fs::path& path, const Plan& plan) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto put = [&](std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  out.write(planMagic.data(), planMagic.size());
  put(static_cast<std::int32_t>(plan.entries.size()));
  put(plan.closingConsoleBytes);
  for (const PlanEntry& e : plan.entries) {
    put(e.number);
    // Widened from one byte so that every field takes four.
    put(static_cast<std::int32_t>(e.action));
    put(e.imageSize);
    put(e.consoleBytes);
    put(e.logBytes);
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Plan readPlan(const fs::path& path) {
  // The raw pass reads its plan inside its timed run: one read, no streams.
  const std::string bytes = wholeFile(path);
  std::size_t at = 0;
  const auto get = [&]() {
    std::int32_t value = 0;
    // With 78 bytes and at = 76, 80 > 78 throws before the copy.
    if (at + sizeof value > bytes.size()) throw std::runtime_error("truncated plan " + path.string());
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
  };
  // The size is tested first, so memcmp stays inside a file shorter than the magic.
  if (bytes.size() < planMagic.size() || std::memcmp(bytes.data(), planMagic.data(), planMagic.size()) != 0)
    throw std::runtime_error("not a plan: " + path.string());
  at = planMagic.size();
  Plan plan;
  const std::int32_t count = get();
  plan.closingConsoleBytes = get();
  for (std::int32_t i = 0; i < count; ++i) {
    PlanEntry e;
    e.number = get();
    e.action = static_cast<Action>(get());
    e.imageSize = get();
    e.consoleBytes = get();
    e.logBytes = get();
    plan.entries.push_back(e);
  }
  return plan;
}

}  // namespace bench
