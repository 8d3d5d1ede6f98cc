#include "vossek/reply_remap.h"

#include "gatecommon/format/ascii.h"
#include "gatecommon/format/from_line.h"
#include "gatecommon/format/kludge_lines.h"
#include "gatecommon/format/wrap.h"

namespace vossek {
namespace {

void setOriginToPrimary(gate::MessageHeader& header, const gate::AkaList& akaList) {
  header.origNet = akaList.front().net;
  header.origNode = akaList.front().node;
}

}  // namespace

void remapReplyFrom(gate::MessageHeader& header, gate::MessageText& text, const gate::AkaList& akaList) {
  // As the text spells it: a short address goes into the field in small
  // letters as it is copied, with no string of its own.
  const std::optional<std::string_view> word = gate::findFromWord(text);
  if (!word) return;
  if (word->size() <= gate::maxNameLength) {
    gate::setFieldTextLowered(header.fromUserName, *word);
  } else {
    // The address in small letters goes straight into its FMPT line, the
    // one string both uses share. Once: the message is ours still, and
    // taken again on every run. (Octal: in "\x01FMPT" the hex escape would
    // swallow the F, byte 0x1F.)
    constexpr std::string_view fmptKey = "\001FMPT ";
    constexpr std::string_view lineEnd = "\r\n";
    std::string fmptLine;
    fmptLine.reserve(fmptKey.size() + word->size() + lineEnd.size());
    fmptLine.append(fmptKey).append(*word).append(lineEnd);
    gate::copyLowerAscii(*word, fmptLine.data() + fmptKey.size());
    const std::string_view line = fmptLine;
    const std::string_view address = line.substr(fmptKey.size(), word->size());
    if (!gate::holdsLine(text, line.substr(0, line.size() - lineEnd.size()))) text += line;
    // Vossek reads no gate name: the gateway is "Uucp", as the From name.
    gate::insertReplyKludges(text, address, akaList.front(), "Uucp");
    gate::setFieldText(header.fromUserName, "Uucp");
  }
  setOriginToPrimary(header, akaList);
}

bool mayTake(const gate::MessageHeader& header) { return (header.attribute & gate::attribute::sent) == 0; }

bool takesForReply(const gate::MessageHeader& header, const VossekSettings& settings) {
  return mayTake(header) && gate::matchesAka(settings.akaList, header.origNet, header.origNode);
}

bool remapReply(gate::MessageHeader& header, gate::MessageText& text, const VossekSettings& settings) {
  if (!mayTake(header)) return false;
  if (takesForReply(header, settings)) {
    remapReplyFrom(header, text, settings.akaList);
    if (settings.newsgroupName) {
      gate::setFieldText(header.fromUserName, *settings.newsgroupName);
      setOriginToPrimary(header, settings.akaList);
    }
  } else {
    // An article a run has wrapped already (every later run meets it again)
    // costs one look at its line ends; one to wrap is wrapped in that look.
    gate::wrapLines(text);
  }
  return true;
}

}  // namespace vossek
