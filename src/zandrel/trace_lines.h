// The lines Zandrel writes into a message text to mark what it did.
#pragma once

#include <ctime>
#include <string>

#include "gatecommon/config.h"
#include "zandrel/settings.h"

namespace zandrel {

// "hh:mm m/d" of the local time at start-up; 9:05 on 7 March is "09:05 3/7".
std::string formatRunStamp(const std::tm& localTime);

// "\x01Via Zandrel <version> <uname> <zone>:<net>/<node> <stamp>\r\n" with the
// primary address.
void appendViaLine(std::string& text, const ZandrelSettings& settings);

// "\x01XFM <zone>:<net>/<node>@<DOMAIN>\r\n\r\n" in front of the text; without
// a domain the '@' is left out.
void insertXfmLine(std::string& text, const gate::AkaAddress& primary);

}  // namespace zandrel
