// Kludge lines of a message text: a line that begins with the byte 0x01 and
// a keyword ("\x01INTL 2:250/12 2:250/31"). Tossers and editors read them;
// the rules keep them in agreement with the header and write a few of their
// own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "gatecommon/format/address.h"
#include "gatecommon/format/message_text.h"

namespace gate {

// Whether `line` (without its line end) stands as a whole line of the text.
// A line begins at the start of the text or behind a CR or LF, and ends at
// the next CR or LF or at the end of the text.
bool holdsLine(std::string_view text, std::string_view line);

// A change of one word in the kludge lines that begin with `start`, which
// begins with 0x01 (say "\x01INTL "): the word number `wordIndex` behind it
// (0 is the first; words are parted by blanks) becomes `value`, which holds
// no line end. A line with fewer words is left as it is.
struct KludgeWordEdit {
  std::string_view start;
  std::size_t wordIndex;
  std::string_view value;
};

// Makes every edit in every kludge line it applies to, in one pass over
// the text: its cost grows with the text's length, however many lines
// change. Edits apply in their order; a line that two of them apply to
// gets both, the second on what the first left.
void replaceKludgeWords(MessageText& text, std::span<const KludgeWordEdit> edits);

// An Internet address too long for the From name leaves a reply nowhere to
// go. The reply kludges of FSC-0035 tell an editor where to send one: to
// `gatewayName` at the gateway's address (zone, net and node of `gateway`),
// with "To: <address>" as the first line of the reply. Puts
// "\x01REPLYADDR <address>\r\n" and
// "\x01REPLYTO <zone>:<net>/<node> <gatewayName>\r\n" at the top of the
// text, in that order; a line the text already holds is not put in again.
void insertReplyKludges(MessageText& text, std::string_view address, const AkaAddress& gateway,
                        std::string_view gatewayName);

}  // namespace gate
