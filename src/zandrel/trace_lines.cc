#include "zandrel/trace_lines.h"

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

constexpr std::string_view stampCharacters = "0123456789:/ ";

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
  while (end < text.size() && (stampCharacters.find(text[end]) != std::string_view::npos ||
                               (text[end] == '\r' && end + 1 < text.size() && text[end + 1] != '\n' &&
                                stampCharacters.find(text[end + 1]) != std::string_view::npos))) {
    digit = digit || (text[end] >= '0' && text[end] <= '9');
    ++end;
  }
  if (!digit) return std::nullopt;
  if (end == text.size()) return end;
  if (text[end] != '\r' && text[end] != '\n') return std::nullopt;
  return lineEnd(text, end);
}

// Whether every line from `at` to the end is a kludge line.
bool onlyKludgeLinesFrom(std::string_view text, std::size_t at) {
  for (; at < text.size(); at = lineEnd(text, at))
    if (text[at] != '\x01') return false;
  return true;
}

}  // namespace

bool holdsOwnViaLine(std::string_view text, const ZandrelSettings& settings) {
  return holdsOwnViaLine(text, formOwnTexts(settings));
}

bool holdsOwnViaLine(std::string_view text, const OwnTexts& own) {
  const std::string_view head = own.viaHead;
  // Looked for from the end: our line is the last, or behind it stand only
  // the kludge lines of programs that handled the message after us.
  // The kludge marks are found by memrchr: a byte-by-byte walk over a long
  // text cost more than all the rest of the rules on it.
  for (std::size_t before = text.size(); before > 0;) {
    const void* const mark = ::memrchr(text.data(), viaMark[0], before);
    if (mark == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(mark) - text.data());
    before = at;
    if (text.compare(at, viaMark.size(), viaMark) != 0) continue;
    const std::optional<std::size_t> end = ownViaLineEnd(text, at, head);
    if (!end) continue;
    // Lines that are not kludges behind our last Via line: it is part of
    // what was written or quoted, not the record of a readdress.
    return onlyKludgeLinesFrom(text, *end);
  }
  return false;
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
