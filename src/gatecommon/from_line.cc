#include "gatecommon/from_line.h"

#include "gatecommon/ascii.h"

namespace gate {

std::optional<std::string> findFromAddress(std::string_view text) {
  constexpr std::string_view marker = "From:";
  // Only the first "From:" can decide: when nothing but white space follows
  // it, no later one can stand in the text.
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at + marker.size() + 1;
  while (begin < text.size() && isWhiteSpace(text[begin])) ++begin;
  if (begin >= text.size()) return std::nullopt;
  std::size_t end = begin;
  while (end < text.size() && !isWhiteSpace(text[end])) ++end;
  return lowerAscii(text.substr(begin, end - begin));
}

}  // namespace gate
