#include "gatecommon/format/from_line.h"

#include "gatecommon/format/ascii.h"

namespace gate {
namespace {

bool looksLikeAddress(std::string_view word) { return word.find_first_of("@!") != std::string_view::npos; }

// The first "<...>" of the line that holds an address and no white space:
// the RFC 822 form, which puts the sender's name first.
std::optional<std::string_view> angleAddress(std::string_view line) {
  for (std::size_t open = line.find('<'); open != std::string_view::npos; open = line.find('<', open + 1)) {
    const std::size_t close = line.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = line.substr(open + 1, close - open - 1);
    bool blank = false;
    for (const char c : inside) blank = blank || isWhiteSpace(c) || c == '<';
    if (!blank && looksLikeAddress(inside)) return inside;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> findFromAddress(std::string_view text) {
  constexpr std::string_view marker = "From:";
  // Only the first "From:" can decide: when nothing but white space follows
  // it, no later one can stand in the text.
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at + marker.size();
  while (begin < text.size() && isWhiteSpace(text[begin])) ++begin;
  if (begin >= text.size()) return std::nullopt;
  std::size_t end = begin;
  while (end < text.size() && !isWhiteSpace(text[end])) ++end;
  const std::string_view word = text.substr(begin, end - begin);
  // "<joe@example.com>" alone is the RFC 822 form without a name: the
  // brackets are no part of the address a reply goes to.
  if (word.size() > 2 && word.front() == '<' && word.back() == '>') {
    if (const std::optional<std::string_view> inBrackets = angleAddress(word)) return lowerAscii(*inBrackets);
  }
  if (looksLikeAddress(word)) return lowerAscii(word);
  const std::size_t lineEnd = text.find_first_of("\r\n", begin);
  if (const std::optional<std::string_view> inBrackets = angleAddress(text.substr(begin, lineEnd - begin)))
    return lowerAscii(*inBrackets);
  return lowerAscii(word);
}

}  // namespace gate
