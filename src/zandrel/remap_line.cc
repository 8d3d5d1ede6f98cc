#include "zandrel/remap_line.h"

#include <algorithm>
#include <charconv>

#include "gatecommon/format/ascii.h"

namespace zandrel {
namespace {

// The view points into the caller's buffer, which has to outlive it. Sixteen characters hold a
// 32-bit int with its sign, so the conversion cannot run out of room.
std::string_view decimal(int value, char (&digits)[16]) {
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return {digits, static_cast<std::size_t>(end - digits)};
}

// Where a field of `width` columns ends that holds `size` bytes.
std::size_t fieldEnd(std::size_t from, std::size_t size, std::size_t width) { return from + std::max(size, width); }

}  // namespace

// "%5d/%-6d %-36s <arrow> %s\n", formed by hand: one line per remap is
// printed twice, and stdio's formatting cost more than the rest of a remap.
std::string formatRemapLine(const RemapLine& line) {
  std::string formatted;
  formatRemapLine(line, formatted);
  return formatted;
}

void formatRemapLine(const RemapLine& line, std::string& formatted) {
  char netDigits[16], nodeDigits[16];
  const std::string_view net = decimal(line.net, netDigits);
  const std::string_view node = decimal(line.node, nodeDigits);
  // Blanks to the line's length, then every field put in place: the
  // padding is there already, and the buffer is sized once.
  const std::size_t slash = fieldEnd(0, net.size(), 5);
  const std::size_t nodeEnd = fieldEnd(slash + 1, node.size(), 6);
  const std::size_t nameEnd = fieldEnd(nodeEnd + 1, line.name.size(), 36);
  const std::size_t target = nameEnd + 1 + line.arrow.size() + 1;
  formatted.assign(target + line.target.size() + 1, ' ');
  char* const out = formatted.data();
  net.copy(out + slash - net.size(), net.size());
  out[slash] = '/';
  node.copy(out + slash + 1, node.size());
  gate::copyPrintable(line.name, out + nodeEnd + 1);
  line.arrow.copy(out + nameEnd + 1, line.arrow.size());
  gate::copyPrintable(line.target, out + target);
  formatted.back() = '\n';
}

}  // namespace zandrel
