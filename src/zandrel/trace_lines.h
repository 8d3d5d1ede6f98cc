// The lines Zandrel writes into a message text to mark what it did.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/format/message_text.h"
#include "zandrel/settings.h"

namespace zandrel {

// "hh:mm m/d" of the local time at start-up; 9:05 on 7 March is "09:05 3/7".
std::string formatRunStamp(const std::tm& localTime);

// What the rules write of this system's own and look for again: the same
// for every message of a run, so a run forms it once (formatting it for
// each message cost as much as a rule's tests).
struct OwnTexts {
  std::string primary;  // "<zone>:<net>/<node>" of the primary address
  std::string point;    // the primary address's point number
  std::string viaHead;  // the Via line up to its stamp, with the blank before it
  std::string viaLine;  // the Via line with its stamp and CR LF
};
OwnTexts formOwnTexts(const ZandrelSettings& settings);

// "\x01Via Zandrel <version> <uname> <zone>:<net>/<node> <stamp>\r\n" with the
// primary address.
void appendViaLine(gate::MessageText& text, const ZandrelSettings& settings);
void appendViaLine(gate::MessageText& text, const OwnTexts& own);

// Whether the text holds a Via line this system wrote (its uname and
// primary address, any run's stamp) with only kludge lines behind it: the
// record that the message was readdressed here. Other programs may have
// added their own Via lines behind ours since, and a wrap may have turned
// the blanks of ours into CRs.
bool holdsOwnViaLine(std::string_view text, const ZandrelSettings& settings);
bool holdsOwnViaLine(std::string_view text, const OwnTexts& own);

// "\x01XFM <zone>:<net>/<node>@<DOMAIN>\r\n\r\n"; without a domain the '@' is
// left out.
std::string xfmLine(const gate::AkaAddress& primary);
// The XFM line in front of the text.
void insertXfmLine(gate::MessageText& text, const gate::AkaAddress& primary);

}  // namespace zandrel
