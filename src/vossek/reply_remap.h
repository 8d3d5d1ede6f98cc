// Vossek's rule for a newsgroup area: a message written here gets its
// author's Internet address (or the newsgroup's name) as its From name and
// the primary address as its origin, so that replies find their way back
// through the gateway. Every other unsent message has its lines wrapped.
#pragma once

#include <string>

#include "gatecommon/files/config.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/format/message_text.h"
#include "vossek/settings.h"

namespace vossek {

// The address of the text's "From:" line becomes the From name; one too long
// for it goes into an FMPT line at the end of the text (unless the text
// already holds that line), the reply kludges naming "Uucp" at the primary
// address go at its top, and the From name becomes "Uucp". The origin
// becomes the primary address. A text without an address is left as it is.
void remapReplyFrom(gate::MessageHeader& header, gate::MessageText& text, const gate::AkaList& akaList);

// The rule for one message; whether it is to be written back (every unsent
// message is asked to be, changed or not; the run writes only what changes).
bool remapReply(gate::MessageHeader& header, gate::MessageText& text, const VossekSettings& settings);

// Whether remapReply may change the message, as far as its header tells:
// a message marked Sent is never changed.
bool mayTake(const gate::MessageHeader& header);

// Whether the reply remap, not the wrap, would take the message: an unsent
// message written here.
bool takesForReply(const gate::MessageHeader& header, const VossekSettings& settings);

}  // namespace vossek
