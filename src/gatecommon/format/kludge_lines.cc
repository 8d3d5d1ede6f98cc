#include "gatecommon/format/kludge_lines.h"

#include <algorithm>
#include <optional>
#include <string>

#include "gatecommon/format/ascii.h"

namespace gate {
namespace {

bool startsALine(std::string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n';
}

std::size_t lineEnd(std::string_view text, std::size_t from) {
  const std::size_t end = findLineEnd(text, from);
  return end == std::string_view::npos ? text.size() : end;
}

// Calls `visit` with each kludge line of the text (without its line end)
// that `wanted` takes, given the text from the line's 0x01 on, in one pass:
// a line that begins with 0x01. (A 0x01 inside a line starts no line.)
template <typename Wanted, typename Visit>
void forEachKludgeLine(std::string_view text, Wanted wanted, Visit visit) {
  for (std::size_t at = text.find('\x01'); at != std::string_view::npos; at = text.find('\x01', at + 1)) {
    if (!startsALine(text, at) || !wanted(text.substr(at))) continue;
    const std::size_t end = lineEnd(text, at);
    visit(at, text.substr(at, end - at));
    at = end;
    if (at == text.size()) break;
  }
}

struct WordSpan {
  std::size_t begin;
  std::size_t end;
};

// Word number `index` of the line behind its first `from` bytes; words are
// parted by blanks.
std::optional<WordSpan> wordOfLine(std::string_view line, std::size_t from, std::size_t index) {
  std::size_t wordEnd = from;
  for (std::size_t word = 0;; ++word) {
    const std::size_t wordStart = line.find_first_not_of(' ', wordEnd);
    if (wordStart == std::string_view::npos) return std::nullopt;
    wordEnd = std::min(line.find(' ', wordStart), line.size());
    if (word == index) return WordSpan{wordStart, wordEnd};
  }
}

// Whether `rest` begins with the kludge start `start`, the keyword's first
// letter looked at first: most kludge lines (MSGID, PID, Via) are told
// apart by it without a comparison call.
bool beginsWith(std::string_view rest, std::string_view start) {
  if (rest.size() < start.size() || (start.size() > 1 && rest[1] != start[1])) return false;
  return rest.starts_with(start);
}

// Whether an edit names the kludge line that `rest` begins with.
bool someEditApplies(std::string_view rest, std::span<const KludgeWordEdit> edits) {
  return std::any_of(edits.begin(), edits.end(),
                     [rest](const KludgeWordEdit& edit) { return beginsWith(rest, edit.start); });
}

}  // namespace

bool holdsLine(std::string_view text, std::string_view line) {
  if (line.empty()) return false;
  for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1))
    if (startsALine(text, at) && lineEnd(text, at) == at + line.size()) return true;
  return false;
}

void replaceKludgeWords(MessageText& text, std::span<const KludgeWordEdit> edits) {
  const std::string_view old = text.view();
  // The new text is built once, from the first line that changes on: a
  // change in place would move the rest of the text for every line.
  std::string rebuilt;
  bool anyChanged = false;
  std::size_t copied = 0;  // bytes of the old text that are in `rebuilt`
  // Only the lines an edit names are measured: the end of every other
  // kludge line (MSGID, PID, the Via lines) is never looked for.
  const auto edited = [edits](std::string_view rest) { return someEditApplies(rest, edits); };
  forEachKludgeLine(old, edited, [&](std::size_t at, std::string_view line) {
    bool lineChanged = false;
    std::size_t lineInRebuilt = 0;
    for (const KludgeWordEdit& edit : edits) {
      // A second edit of the line sees what the first made of it.
      const std::string_view current = lineChanged ? std::string_view(rebuilt).substr(lineInRebuilt) : line;
      if (!current.starts_with(edit.start)) continue;
      const std::optional<WordSpan> word = wordOfLine(current, edit.start.size(), edit.wordIndex);
      if (!word) continue;
      if (!lineChanged) {
        if (!anyChanged) rebuilt.reserve(old.size() + old.size() / 4 + 64);
        rebuilt.append(old.substr(copied, at - copied));
        lineInRebuilt = rebuilt.size();
        rebuilt.append(line);
        copied = at + line.size();
        lineChanged = anyChanged = true;
      }
      // The line is the last of `rebuilt`: only its own rest moves.
      rebuilt.replace(lineInRebuilt + word->begin, word->end - word->begin, edit.value);
    }
  });
  if (!anyChanged) return;
  rebuilt.append(old.substr(copied));
  text.assign(rebuilt);
}

void insertReplyKludges(MessageText& text, std::string_view address, const AkaAddress& gateway,
                        std::string_view gatewayName) {
  // Both lines, each with its line end, in one string: one allocation for
  // the lines to look for and the lines to put in.
  constexpr std::string_view replyAddrKey = "\x01REPLYADDR ";
  constexpr std::string_view replyToKey = "\x01REPLYTO ";
  constexpr std::string_view lineEnd = "\r\n";
  const ZoneNetNode node = zoneNetNode(gateway);
  std::string lines;
  lines.reserve(replyAddrKey.size() + address.size() + replyToKey.size() + node.size + 1 + gatewayName.size() +
                2 * lineEnd.size());
  lines.append(replyAddrKey).append(address).append(lineEnd);
  const std::size_t replyToAt = lines.size();
  lines.append(replyToKey).append(node.view()).append(" ").append(gatewayName).append(lineEnd);
  const std::string_view both = lines;
  const std::string_view replyAddrLines = both.substr(0, replyToAt);
  const std::string_view replyToLines = both.substr(replyToAt);
  const std::string_view replyAddr = replyAddrLines.substr(0, replyAddrLines.size() - lineEnd.size());
  const std::string_view replyTo = replyToLines.substr(0, replyToLines.size() - lineEnd.size());
  // Both looked for in one pass over the kludge lines.
  bool holdsReplyAddr = false;
  bool holdsReplyTo = false;
  const auto any = [](std::string_view) { return true; };
  forEachKludgeLine(text.view(), any, [&](std::size_t, std::string_view line) {
    holdsReplyAddr = holdsReplyAddr || line == replyAddr;
    holdsReplyTo = holdsReplyTo || line == replyTo;
  });
  // A text that holds both is left untouched: a change, even of nothing,
  // would copy the text as read aside (every later run meets such texts).
  if (holdsReplyAddr && holdsReplyTo) return;
  text.insert(0, holdsReplyAddr ? replyToLines : holdsReplyTo ? replyAddrLines : both);
}

}  // namespace gate
