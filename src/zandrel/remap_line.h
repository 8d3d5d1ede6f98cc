// One line per remap, in the log and on the console:
// "%5d/%-6d %-36s <= %s" for inbound mail, "=>" for outbound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zandrel {

struct RemapLine {
  std::string_view arrow;  // inboundArrow or outboundArrow
  int net = 0;
  int node = 0;
  std::string name;
  std::string target;
  bool operator==(const RemapLine&) const = default;
};

inline constexpr std::string_view inboundArrow = "<=";
inline constexpr std::string_view outboundArrow = "=>";

// The line with its line feed. Names and addresses come from other systems:
// control bytes are shown as '?' so that none reaches the terminal or splits
// the log's one line per remap.
std::string formatRemapLine(const RemapLine& line);
// The same into `formatted`, whose buffer a run reuses for every line.
void formatRemapLine(const RemapLine& line, std::string& formatted);

}  // namespace zandrel
