// Zandrel's three remap rules, as functions of a header, a text and the
// settings. They change header and text in place and return the remap lines
// to log; the run loop does all reading, writing and printing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gatecommon/format/message_header.h"
#include "gatecommon/format/message_text.h"
#include "zandrel/remap_line.h"
#include "zandrel/settings.h"
#include "zandrel/trace_lines.h"

namespace zandrel {

// What the text as read tells of earlier runs: whether this system
// readdressed the message before (its Via line, see holdsOwnViaLine). Looked
// up at most once a message, and only for one a rule would take but for it.
class EarlierRuns {
 public:
  EarlierRuns(std::string_view text, const OwnTexts& own) : text_(text), own_(own) {}
  bool readdressed() const;
  // Looks it up now, before the pass changes the text: the later rules of
  // the pass read what earlier runs left, not the lines of the rules before.
  void settle() const { readdressed(); }

 private:
  std::string_view text_;
  const OwnTexts& own_;
  mutable std::optional<bool> readdressed_;
};

// The To name up to its first byte below 0x20: the address rule 2 writes
// into a line of the text, so that a sender's CR or SOH in the name can
// never start a line or a kludge of its own there.
std::string_view toAddress(const gate::MessageHeader& header);
// Mail to an Internet or UUCP address: a '@' or '!' in that address.
bool isToInternetAddress(const gate::MessageHeader& header);
// Mail to the gateway's user, "Uucp" in any case.
bool isToGatewayUser(const gate::MessageHeader& header);

// The rules test the header and, to tell a message this system has already
// readdressed, what earlier runs left in its text.
// Rule 1: mail the gateway delivered from the Internet.
bool inboundRule(const gate::MessageHeader& header, const EarlierRuns& earlier, const ZandrelSettings& settings);
// Rule 2: a FidoNet user's mail to an Internet or UUCP address: a '@' or
// '!' in the To name before its first byte below 0x20.
bool outboundAddressRule(const gate::MessageHeader& header, const EarlierRuns& earlier,
                         const ZandrelSettings& settings);
// Rule 3: a FidoNet user's mail to "Uucp".
bool toGatewayRule(const gate::MessageHeader& header, const EarlierRuns& earlier, const ZandrelSettings& settings);

// The sender's address from the "From:" line becomes the From name and the
// primary address the origin, in the header and in the INTL and FMPT lines.
// An address too long for the From name sets AddressTooLong and puts the
// reply kludges (REPLYADDR, REPLYTO naming the gate name at the primary
// address) at the top of the text. Nothing to log when the text has no
// address; the attribute changes are made all the same.
std::optional<RemapLine> remapInbound(gate::MessageHeader& header, gate::MessageText& text,
                                      const ZandrelSettings& settings, const OwnTexts& own);
// The To name, up to its first byte below 0x20, moves into a "To:" line at
// the top of the text and into the remap line; the message goes to the
// gateway's name at the primary address (INTL and TOPT lines included).
RemapLine remapOutboundAddress(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                               const OwnTexts& own);
// The message goes to the gateway's name at the primary address (INTL and
// TOPT lines included).
RemapLine remapToGateway(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                         const OwnTexts& own);

// Attribute bits of every remapped message, after its operation.
void finishRemap(gate::MessageHeader& header, const RunOptions& options);

// The remap lines of one message: rule 1's, then rule 2's or 3's, so two
// at most. Held in place: a vector was allocated and freed for every
// message remapped.
class RemapLines {
 public:
  static constexpr std::size_t capacity = 2;
  using value_type = RemapLine;
  using iterator = const RemapLine*;
  using const_iterator = const RemapLine*;

  RemapLines() = default;
  RemapLines(std::initializer_list<RemapLine> lines) {
    for (const RemapLine& line : lines) push_back(line);
  }
  void push_back(RemapLine line) {
    if (size_ == capacity) throw std::length_error("more remap lines than rules for one message");
    lines_[size_++] = std::move(line);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const RemapLine& operator[](std::size_t i) const { return lines_[i]; }
  const RemapLine* begin() const { return lines_.data(); }
  const RemapLine* end() const { return lines_.data() + size_; }
  friend bool operator==(const RemapLines& a, const RemapLines& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<RemapLine, capacity> lines_;
  std::size_t size_ = 0;
};

struct RemapOutcome {
  bool rewrite = false;  // some rule applied: the message must be written back
  RemapLines lines;
};

// All rules in their order, each on the header and text as the one before
// left them: a message rule 1 took goes on to rule 2 or 3. A message an
// earlier run readdressed is not taken again, nor one rule 2 took by rule 3
// of the same pass; with the same settings a later run writes nothing.
RemapOutcome remapMessage(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings);
// The same with the texts of our own a run formed once from the settings.
RemapOutcome remapMessage(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                          const OwnTexts& own);

// Whether some rule may take the message, as far as its header tells: false
// means none does, whatever the text says. (Only what earlier runs left in
// the text can still make a rule pass it over.)
bool mayTake(const gate::MessageHeader& header, const ZandrelSettings& settings);

}  // namespace zandrel
