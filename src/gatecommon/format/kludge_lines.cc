#include "gatecommon/format/kludge_lines.h"

#include <algorithm>
#include <initializer_list>

namespace gate {
namespace {

constexpr std::string_view lineEnds = "\r\n";

bool startsALine(std::string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n';
}

std::size_t lineEnd(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of(lineEnds, from);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

bool holdsLine(std::string_view text, std::string_view line) {
  if (line.empty()) return false;
  for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
    if (startsALine(text, at) && lineEnd(text, at) == at + line.size()) return true;
  return false;
}

void replaceKludgeWord(MessageText& text, std::string_view start, std::size_t wordIndex, std::string_view value) {
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    if (!startsALine(text, at)) continue;
    const std::size_t end = lineEnd(text, at);
    std::size_t wordStart = at + start.size();
    std::size_t wordEnd = wordStart;
    for (std::size_t word = 0;; ++word) {
      wordStart = text.find_first_not_of(' ', wordEnd);
      if (wordStart == std::string::npos || wordStart >= end) break;
      wordEnd = std::min(text.find(' ', wordStart), end);
      if (word == wordIndex) {
        text.replace(wordStart, wordEnd - wordStart, value);
        break;
      }
    }
  }
}

void insertReplyKludges(MessageText& text, std::string_view address, const AkaAddress& gateway,
                        std::string_view gatewayName) {
  const std::string replyAddr = std::string("\x01REPLYADDR ").append(address);
  const std::string replyTo =
      std::string("\x01REPLYTO ").append(zoneNetNode(gateway).view()).append(" ").append(gatewayName);
  std::string lines;
  for (const std::string& line : {replyAddr, replyTo})
    if (!holdsLine(text, line)) lines.append(line).append("\r\n");
  text.insert(0, lines);
}

}  // namespace gate
