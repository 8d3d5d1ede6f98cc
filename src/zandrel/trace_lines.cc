#include "zandrel/trace_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/program_texts.h"

namespace zandrel {
namespace {

constexpr std::string_view viaMark = "\x01Via Zandrel ";

}  // namespace

std::string formatRunStamp(const std::tm& localTime) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d %d/%d", localTime.tm_hour, localTime.tm_min, localTime.tm_mon + 1,
                localTime.tm_mday);
  return stamp;
}

OwnTexts formOwnTexts(const ZandrelSettings& settings) {
  // Without an aka line no message is this system's: no rule takes one, and
  // nothing of ours is ever written.
  if (settings.config.akaList.empty()) return {};
  const gate::AkaAddress& primary = settings.config.akaList.front();
  OwnTexts own;
  own.primary = gate::zoneNetNode(primary).view();
  own.point = std::to_string(primary.point);
  own.viaHead.append(viaMark).append(gate::version).append(" ").append(settings.config.uname);
  own.viaHead.append(" ").append(own.primary).append(" ");
  own.viaLine.append(own.viaHead).append(settings.runStamp).append("\r\n");
  return own;
}

void appendViaLine(gate::MessageText& text, const ZandrelSettings& settings) {
  appendViaLine(text, formOwnTexts(settings));
}

void appendViaLine(gate::MessageText& text, const OwnTexts& own) { text += own.viaLine; }

namespace {

// What a run stamp is written with.
constexpr bool isStampCharacter(char c) { return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == ' '; }

bool isLineStart(std::string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n';
}

// Where the line beginning at `at` ends, behind its CR LF (or its CR).
std::size_t lineEnd(std::string_view text, std::size_t at) {
  const std::size_t end = gate::findLineEnd(text, at);
  if (end == std::string_view::npos) return text.size();
  return text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
}

// Whether `piece` stands at `at`, where a wrap may have turned a blank into CR.
bool matchesAt(std::string_view text, std::size_t at, std::string_view piece) {
  if (text.size() - at < piece.size()) return false;
  for (std::size_t i = 0; i < piece.size(); ++i)
    if (text[at + i] != piece[i] && !(piece[i] == ' ' && text[at + i] == '\r')) return false;
  return true;
}

// Where the Via line of this system that begins at `at` ends; nothing when
// the line there is another. A wrap may have turned any blank of it into CR.
std::optional<std::size_t> ownViaLineEnd(std::string_view text, std::size_t at, std::string_view head) {
  if (!isLineStart(text, at) || !matchesAt(text, at, head)) return std::nullopt;
  std::size_t end = at + head.size();
  // Behind the address only the stamp (blanks perhaps CRs), then the line end.
  bool digit = false;
  while (end < text.size() && (isStampCharacter(text[end]) ||
                               (text[end] == '\r' && end + 1 < text.size() && isStampCharacter(text[end + 1])))) {
    digit = digit || (text[end] >= '0' && text[end] <= '9');
    ++end;
  }
  if (!digit) return std::nullopt;
  if (end == text.size()) return end;
  if (text[end] != '\r' && text[end] != '\n') return std::nullopt;
  return lineEnd(text, end);
}

// The last 0x01 in [from, before) that begins our Via line, and where that
// line ends. The marks are found by memrchr: a byte-by-byte walk over a
// long text cost more than all the rest of the rules on it.
struct OwnViaLine {
  std::size_t at;
  std::size_t end;
};
std::optional<OwnViaLine> lastOwnViaLine(std::string_view text, std::size_t from, std::size_t before,
                                         std::string_view head) {
  while (before > from) {
    const void* const mark = ::memrchr(text.data() + from, viaMark[0], before - from);
    if (mark == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(mark) - text.data());
    before = at;
    if (text.compare(at, viaMark.size(), viaMark) != 0) continue;
    if (const std::optional<std::size_t> end = ownViaLineEnd(text, at, head)) return OwnViaLine{at, *end};
  }
  return std::nullopt;
}

std::size_t lastBefore(std::string_view text, std::size_t from, std::size_t before, char c) {
  if (before <= from) return std::string_view::npos;
  const void* const found = ::memrchr(text.data() + from, c, before - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// The last CR or LF in front of `before`, or npos. Both are looked for a
// stretch at a time: a text without one of them (FidoNet ends its lines
// with CR alone) is not searched to its start for it.
std::size_t lastLineEndBefore(std::string_view text, std::size_t before) {
  // Mostly a line's end is the byte in front: the text's own last, the CR
  // of a CR LF.
  if (before > 0 && (text[before - 1] == '\r' || text[before - 1] == '\n')) return before - 1;
  constexpr std::size_t stretch = 256;
  while (before > 0) {
    const std::size_t from = before > stretch ? before - stretch : 0;
    const std::size_t cr = lastBefore(text, from, before, '\r');
    const std::size_t lf = lastBefore(text, from, before, '\n');
    if (cr != std::string_view::npos || lf != std::string_view::npos)
      return cr == std::string_view::npos ? lf : lf == std::string_view::npos ? cr : std::max(cr, lf);
    before = from;
  }
  return std::string_view::npos;
}

// Where the text's last line that is not a kludge line begins, or npos when
// every line is one. Lines end at CR LF, CR or LF, as lineEnd reads them.
std::size_t lastTextLineStart(std::string_view text) {
  for (std::size_t before = text.size();;) {
    const std::size_t end = lastLineEndBefore(text, before);
    const std::size_t start = end == std::string_view::npos ? 0 : end + 1;
    const bool crLf = end != std::string_view::npos && text[end] == '\r' && start < text.size() && text[start] == '\n';
    if (start < text.size() && !crLf && text[start] != '\x01') return start;
    if (end == std::string_view::npos) return std::string_view::npos;
    before = end;
  }
}

// The start of the run of stamp characters and CRs that ends at `at`.
std::size_t stampRunStart(std::string_view text, std::size_t at) {
  while (at > 0 && (isStampCharacter(text[at - 1]) || text[at - 1] == '\r')) --at;
  return at;
}

}  // namespace

bool holdsOwnViaLine(std::string_view text, const ZandrelSettings& settings) {
  return holdsOwnViaLine(text, formOwnTexts(settings));
}

bool holdsOwnViaLine(std::string_view text, const OwnTexts& own) {
  const std::string_view head = own.viaHead;
  // Our last Via line counts when only kludge lines stand behind it (those
  // of programs that handled the message after us): when it ends behind
  // the last line that is not one. That line is found from the end, so a
  // long text is searched for our line only behind it, or where a wrap
  // broke our line there.
  const std::size_t textLine = lastTextLineStart(text);
  if (textLine == std::string_view::npos) return lastOwnViaLine(text, 0, text.size(), head).has_value();
  if (lastOwnViaLine(text, textLine + 1, text.size(), head)) return true;
  // A line that holds that place begins at most a Via head in front of
  // the stamp characters (or CRs) that lead up to it.
  const std::size_t runStart = stampRunStart(text, textLine);
  const std::size_t from = runStart > head.size() ? runStart - head.size() : 0;
  const std::optional<OwnViaLine> broken = lastOwnViaLine(text, from, textLine, head);
  return broken && broken->end > textLine;
}

std::string xfmLine(const gate::AkaAddress& primary) {
  std::string line = "\x01XFM ";
  line.append(gate::zoneNetNode(primary).view());
  if (primary.domain) line += '@' + gate::upperAscii(*primary.domain);
  line += "\r\n\r\n";
  return line;
}

void insertXfmLine(gate::MessageText& text, const gate::AkaAddress& primary) { text.insert(0, xfmLine(primary)); }

}  // namespace zandrel
