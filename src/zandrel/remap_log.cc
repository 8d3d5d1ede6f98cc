/*
 * Formats a remap line with snprintf after replacing control bytes in the name and target with
 * '?'.
 */
#include "zandrel/remap_log.h"

#include <cstdio>

namespace zandrel {
namespace {

std::string printable(std::string_view text) {
  std::string shown(text);
  // Without the cast, bytes from 0x80 up could be negative and count as control bytes.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

}  // namespace

std::string formatRemapLine(const RemapLine& line) {
  const std::string name = printable(line.name);
  const std::string target = printable(line.target);
  // Names and targets are not bounded here: measure, then format.
  const auto print = [&](char* out, std::size_t size) {
    return std::snprintf(out, size, "%5d/%-6d %-36s %.*s %s\n", line.net, line.node, name.c_str(),
                         static_cast<int>(line.arrow.size()), line.arrow.data(), target.c_str());
  };
  // The first call measures; the second also has room for the terminating null.
  std::string formatted(static_cast<std::size_t>(print(nullptr, 0)), '\0');
  print(formatted.data(), formatted.size() + 1);
  return formatted;
}

}  // namespace zandrel
