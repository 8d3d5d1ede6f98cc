// The pass both programs make over a message directory after its scan.
#pragma once

#include <functional>
#include <string>

#include "gatecommon/message_base.h"
#include "gatecommon/program_texts.h"

namespace gate {

// Decides about one message that was read: changes header and text in place
// and tells whether the message is to be written back.
using MessageRule = std::function<bool(MessageHeader& header, std::string& text)>;

// For every present number in order: the progress text (printf format with
// the number), readMessage, the rule, and writeMessage when the rule asks.
// A message that cannot be read is passed over; a write that fails is
// reported with one line on standard error and the pass goes on.
void visitMessages(const MessageBase& base, const ProgramTexts& texts, const char* progressFormat,
                   const MessageRule& rule);

}  // namespace gate
