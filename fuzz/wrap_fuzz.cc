// wrapLines on arbitrary bytes, with no terminator behind them (so that any
// read past the end shows), checked against what a wrap may and must do; and
// the already-wrapped test against what the wrap did.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "gatecommon/format/wrap.h"

namespace {

using fuzzsupport::check;

bool isBreakPoint(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// A line the wrap ended at one of its blanks: without its trailing blanks
// it fits the line, unless it is one word longer than the line, which
// nothing can break.
void checkShortenedLine(const std::vector<char>& text, std::size_t begin, std::size_t end) {
  std::size_t visible = end;
  while (visible > begin && isBreakPoint(text[visible - 1])) --visible;
  if (visible - begin <= static_cast<std::size_t>(gate::wrapColumn)) return;
  for (std::size_t i = begin; i < visible; ++i)
    check(!isBreakPoint(text[i]), "a shortened line holds more than 78 bytes and a blank it could have been broken at");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> before(data, data + size);
  std::vector<char> text = before;
  const bool changed = gate::wrapLines(std::span<char>(text.data(), text.size()));

  check(text.size() == before.size(), "the length changed");
  check(changed == (text != before), "the wrap misreports whether it changed the text");
  std::size_t lineStart = 0;
  bool nulSeen = false;
  // The start of the line that holds the first byte changed, as the
  // already-wrapped test must name it.
  std::size_t firstChangedLine = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (firstChangedLine == std::string_view::npos && text[i] != before[i]) firstChangedLine = lineStart;
    if (nulSeen || before[i] == '\0') {
      nulSeen = true;
      check(text[i] == before[i], "a byte at or behind the first NUL changed");
      continue;
    }
    if (text[i] != before[i]) {
      check(isBreakPoint(before[i]) && text[i] == '\r', "a byte other than a blank or tab was changed, or not to CR");
      checkShortenedLine(text, lineStart, i);
    }
    if (isLineEnd(text[i])) lineStart = i + 1;
  }

  check(gate::firstLineToWrap(std::string_view(before.data(), before.size())) == firstChangedLine,
        "the already-wrapped test disagrees with the wrap");

  // What comes out has no line left that a wrap would break again.
  std::vector<char> again = text;
  gate::wrapLines(std::span<char>(again.data(), again.size()));
  check(again == text, "wrapping a wrapped text changed it");
  return 0;
}
