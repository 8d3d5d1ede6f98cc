#include "zandrel/trace_lines.h"

#include <charconv>
#include <cstdio>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/program_texts.h"

namespace zandrel {
namespace {

constexpr std::string_view viaMark = "\x01Via Zandrel ";

// The Via line up to its stamp, with the blank before it: what a run writes
// and what it knows its own line by.
template <typename Text>
void appendViaLineHead(Text& text, const ZandrelSettings& settings) {
  text += viaMark;
  text += gate::version;
  text += ' ';
  text += settings.config.uname;
  text += ' ';
  text.append(gate::zoneNetNode(settings.config.akaList.front()).view());
  text += ' ';
}

}  // namespace

std::string formatRunStamp(const std::tm& localTime) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d %d/%d", localTime.tm_hour, localTime.tm_min, localTime.tm_mon + 1,
                localTime.tm_mday);
  return stamp;
}

void appendViaLine(gate::MessageText& text, const ZandrelSettings& settings) {
  appendViaLineHead(text, settings);
  text += settings.runStamp;
  text += "\r\n";
}

bool endsWithOwnViaLine(std::string_view text, const ZandrelSettings& settings) {
  if (!text.ends_with("\r\n")) return false;
  std::string expected;
  appendViaLineHead(expected, settings);
  const auto isOwnLastLine = [&](std::size_t at) {
    if (at > 0 && text[at - 1] != '\r' && text[at - 1] != '\n') return false;
    std::string_view line = text.substr(at);
    if (line.size() < expected.size() + 2) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (line[i] != expected[i] && !(expected[i] == ' ' && line[i] == '\r')) return false;
    // Behind the address only the stamp and the line end.
    line = line.substr(expected.size(), line.size() - expected.size() - 2);
    return !line.empty() && line.find_first_not_of("0123456789:/ \r") == std::string_view::npos;
  };
  // Behind the address come only the stamp's characters and CR LF, so the
  // line can only begin where that many of them end the text: the marks
  // are looked for there, not in the whole text (a search from its end cost
  // an eighth of a run over long texts).
  constexpr std::string_view stampCharacters = "0123456789:/ \r";
  if (text.size() < expected.size() + 3) return false;
  std::size_t stampStart = text.size() - 2;
  while (stampStart > 0 && stampCharacters.find(text[stampStart - 1]) != std::string_view::npos) --stampStart;
  const std::size_t first = stampStart > expected.size() ? stampStart - expected.size() : 0;
  for (std::size_t at = first; at + expected.size() + 3 <= text.size(); ++at)
    if (text.compare(at, viaMark.size(), viaMark) == 0 && isOwnLastLine(at)) return true;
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
