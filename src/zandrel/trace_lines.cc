#include "zandrel/trace_lines.h"

#include <cstdio>

#include "gatecommon/ascii.h"

namespace zandrel {
namespace {

std::string zoneNetNode(const gate::AkaAddress& address) {
  return std::to_string(address.zone) + ':' + std::to_string(address.net) + '/' + std::to_string(address.node);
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
  text += version;
  text += ' ';
  text += settings.config.uname;
  text += ' ';
  text += zoneNetNode(settings.config.akaList.front());
  text += ' ';
  text += settings.runStamp;
  text += "\r\n";
}

void insertXfmLine(std::string& text, const gate::AkaAddress& primary) {
  std::string line = "\x01XFM " + zoneNetNode(primary);
  if (primary.domain) line += '@' + gate::upperAscii(*primary.domain);
  line += "\r\n\r\n";
  text.insert(0, line);
}

}  // namespace zandrel
