#include "zandrel/trace_lines.h"

#include <charconv>
#include <cstdio>

#include "gatecommon/ascii.h"
#include "gatecommon/program_texts.h"

namespace zandrel {
namespace {

// "zone:net/node" appended in place: every remap writes one, and building it
// from temporary strings cost more than the rest of the Via line.
void appendZoneNetNode(std::string& text, const gate::AkaAddress& address) {
  char digits[24];
  char* end = std::to_chars(digits, digits + 8, address.zone).ptr;
  *end++ = ':';
  end = std::to_chars(end, end + 8, address.net).ptr;
  *end++ = '/';
  end = std::to_chars(end, end + 8, address.node).ptr;
  text.append(digits, end);
}

}  // namespace

std::string formatRunStamp(const std::tm& localTime) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d %d/%d", localTime.tm_hour, localTime.tm_min, localTime.tm_mon + 1,
                localTime.tm_mday);
  return stamp;
}

void appendViaLine(std::string& text, const ZandrelSettings& settings) {
  text += "\x01Via Zandrel ";
  text += gate::version;
  text += ' ';
  text += settings.config.uname;
  text += ' ';
  appendZoneNetNode(text, settings.config.akaList.front());
  text += ' ';
  text += settings.runStamp;
  text += "\r\n";
}

void insertXfmLine(std::string& text, const gate::AkaAddress& primary) {
  std::string line = "\x01XFM ";
  appendZoneNetNode(line, primary);
  if (primary.domain) line += '@' + gate::upperAscii(*primary.domain);
  line += "\r\n\r\n";
  text.insert(0, line);
}

}  // namespace zandrel
