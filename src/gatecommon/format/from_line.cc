#include "gatecommon/format/from_line.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "gatecommon/format/ascii.h"

namespace gate {
namespace {

// Eight bytes at a time (a flag above the lowest may be wrong, but one is
// set only where some byte is '@' or '!'): find_first_of with a set makes
// a call for every byte.
bool looksLikeAddress(std::string_view word) {
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    const std::uint64_t bytes = eightBytes(word.data() + i);
    if ((bytesEqualTo(bytes, '@') | bytesEqualTo(bytes, '!')) != 0) return true;
  }
  return std::any_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                     [](char c) { return c == '@' || c == '!'; });
}

// The first white-space byte at or behind `from`, or the text's size. White
// space lies at or below the blank, so eight bytes at a time are looked at
// for such a byte, and only that one by itself.
std::size_t findWhiteSpace(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i + 8 <= text.size()) {
    const std::uint64_t low = bytesBelow(eightBytes(text.data() + i), ' ' + 1);
    if (low == 0) {
      i += 8;
      continue;
    }
    i += static_cast<std::size_t>(std::countr_zero(low)) / 8;
    if (isWhiteSpace(text[i])) return i;
    ++i;
  }
  while (i < text.size() && !isWhiteSpace(text[i])) ++i;
  return i;
}

// The first "<...>" of the line that holds an address and no white space:
// the RFC 822 form, which puts the sender's name first. One pass: only the
// last '<' before a '>' can open such a pair (the others hold a '<'), and a
// '<' with no '>' behind it ends the search.
std::optional<std::string_view> angleAddress(std::string_view line) {
  std::size_t open = std::string_view::npos;
  bool blank = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '<') {
      open = i;
      blank = false;
    } else if (open == std::string_view::npos) {
      continue;
    } else if (c == '>') {
      const std::string_view inside = line.substr(open + 1, i - open - 1);
      if (!blank && looksLikeAddress(inside)) return inside;
      open = std::string_view::npos;
    } else {
      blank = blank || isWhiteSpace(c);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> findFromWord(std::string_view text) {
  constexpr std::string_view marker = "From:";
  // Only the first "From:" can decide: when nothing but white space follows
  // it, no later one can stand in the text.
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at + marker.size();
  while (begin < text.size() && isWhiteSpace(text[begin])) ++begin;
  if (begin >= text.size()) return std::nullopt;
  const std::size_t end = findWhiteSpace(text, begin);
  const std::string_view word = text.substr(begin, end - begin);
  // "<joe@example.com>" alone is the RFC 822 form without a name: the
  // brackets are no part of the address a reply goes to.
  if (word.size() > 2 && word.front() == '<' && word.back() == '>') {
    if (const std::optional<std::string_view> inBrackets = angleAddress(word)) return inBrackets;
  }
  if (looksLikeAddress(word)) return word;
  const std::size_t lineEnd = findLineEnd(text, begin);
  if (const std::optional<std::string_view> inBrackets = angleAddress(text.substr(begin, lineEnd - begin)))
    return inBrackets;
  return word;
}

std::optional<std::string> findFromAddress(std::string_view text) {
  const std::optional<std::string_view> word = findFromWord(text);
  if (!word) return std::nullopt;
  return lowerAscii(*word);
}

}  // namespace gate
