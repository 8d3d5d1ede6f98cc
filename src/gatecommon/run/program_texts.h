// The fixed texts a program shows: its name in warnings, its banner, its
// usage text, and the version they carry.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace gate {

inline constexpr char version[] = "1.26a";

struct ProgramTexts {
  const char* name;        // for warnings: "zandrel", "vossek"
  const char* bannerLine;  // also what --version prints
  const char* usageText;   // -h and -?; --help prints it too, then longOptionsText
  const char* longOptionsText = "";
  // The pass's: printf's format with one %d for the message number, the
  // line for a directory without messages (standard error), the line that
  // ends the pass (standard output), and the last words when memory runs out.
  const char* progressFormat = "";
  const char* noMessagesText = "";
  const char* passEndText = "";
  const char* outOfMemoryText = "";
};

// String literals (and char arrays such as `version`) joined at compile
// time into one NUL-terminated array, so that a banner can name the version
// without a copy of it: joinLiterals("v.", version, "\n").
template <std::size_t... sizes>
constexpr std::array<char, (sizes + ...) - sizeof...(sizes) + 1> joinLiterals(const char (&... parts)[sizes]) {
  std::array<char, (sizes + ...) - sizeof...(sizes) + 1> joined{};
  std::size_t at = 0;
  for (const std::string_view part : {std::string_view(parts, sizes - 1)...})
    for (const char c : part) joined[at++] = c;
  return joined;
}

}  // namespace gate
