/*
 * Lays out a remap line by appending to one string, padding its fields with blanks to their
 * minimum widths.
 */
#include "zandrel/remap_line.h"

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

// A field already wider than width is left whole, as printf does.
void padTo(std::string& out, std::size_t from, std::size_t width) {
  if (out.size() - from < width) out.append(width - (out.size() - from), ' ');
}

}  // namespace

// "%5d/%-6d %-36s <arrow> %s\n", formed by hand: one line per remap is
// printed twice, and stdio's formatting cost more than the rest of a remap.
std::string formatRemapLine(const RemapLine& line) {
  std::string formatted;
  formatRemapLine(line, formatted);
  return formatted;
}

// Net 2 and node 5020 give "    2/5020  ": the net is padded in front, the node behind. The buffer
// is cleared first, so it must not be a string of the line itself.
void formatRemapLine(const RemapLine& line, std::string& formatted) {
  char netDigits[16], nodeDigits[16];
  const std::string_view net = decimal(line.net, netDigits);
  const std::string_view node = decimal(line.node, nodeDigits);
  formatted.clear();
  formatted.reserve(5 + 1 + 6 + 1 + 36 + 1 + line.arrow.size() + 1 + line.name.size() + line.target.size() + 1 +
                    net.size() + node.size());
  if (net.size() < 5) formatted.append(5 - net.size(), ' ');
  formatted += net;
  formatted += '/';
  std::size_t field = formatted.size();
  formatted += node;
  padTo(formatted, field, 6);
  formatted += ' ';
  field = formatted.size();
  gate::appendPrintable(formatted, line.name);
  padTo(formatted, field, 36);
  formatted += ' ';
  formatted += line.arrow;
  formatted += ' ';
  gate::appendPrintable(formatted, line.target);
  formatted += '\n';
}

}  // namespace zandrel
