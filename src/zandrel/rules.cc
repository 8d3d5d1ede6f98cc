#include "zandrel/rules.h"

#include <algorithm>
#include <bit>

#include "gatecommon/format/ascii.h"
#include "gatecommon/format/from_line.h"
#include "gatecommon/format/kludge_lines.h"
#include "gatecommon/format/wrap.h"
#include "zandrel/trace_lines.h"

namespace zandrel {
namespace {

namespace bit = gate::attribute;

constexpr std::string_view gatewayUser = "Uucp";

const gate::AkaAddress& primaryAddress(const ZandrelSettings& settings) { return settings.config.akaList.front(); }

bool isFromGateway(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  return gate::fieldEqualsIgnoringCase(header.fromUserName, gatewayUser) ||
         gate::fieldEqualsIgnoringCase(header.fromUserName, settings.config.gatename);
}

bool isUnsent(const gate::MessageHeader& header) { return (header.attribute & bit::sent) == 0; }

// What rules 2 and 3 of an earlier run left: the gate name at the primary
// address, and our Via line. With a gate name of "Uucp", or one that holds
// '@' or '!', the header alone would still call for a remap.
bool isReaddressedToGateway(const gate::MessageHeader& header, const EarlierRuns& earlier,
                            const ZandrelSettings& settings) {
  const gate::AkaAddress& primary = primaryAddress(settings);
  const std::string_view gatename = std::string_view(settings.config.gatename).substr(0, gate::maxNameLength);
  return gate::fieldText(header.toUserName) == gatename && header.destNet == primary.net &&
         header.destNode == primary.node && earlier.readdressed();
}

bool isOutboundCandidate(const gate::MessageHeader& header, const EarlierRuns& earlier,
                         const ZandrelSettings& settings) {
  return settings.options.mapOutbound && !isFromGateway(header, settings) && isUnsent(header) &&
         gate::matchesAka(settings.config.akaList, header.destNet, header.destNode) &&
         !isReaddressedToGateway(header, earlier, settings);
}

// Without an address rule 1 takes a message again on every run; its XFM
// line goes in once. The line is recognised up to its trailing white
// space: of a text that was empty, reading it back trims what follows it.
bool startsWithXfmLine(std::string_view text, const gate::AkaAddress& primary) {
  const std::string line = xfmLine(primary);
  std::string_view xfm = line;
  while (!xfm.empty() && gate::isWhiteSpace(xfm.back())) xfm.remove_suffix(1);
  return text.starts_with(xfm) && (text.size() == xfm.size() || gate::isWhiteSpace(text[xfm.size()]));
}

// A tosser routes netmail by its INTL line ("\x01INTL <to> <from>") and its
// point lines, not by the header's net and node: they must name the same
// place, or a readdressed message is delivered where it came from.
void readdressDestinationLines(gate::MessageText& text, const OwnTexts& own) {
  const gate::KludgeWordEdit edits[] = {{"\x01INTL ", 0, own.primary}, {"\x01TOPT ", 0, own.point}};
  gate::replaceKludgeWords(text, edits);
}

void readdressOriginLines(gate::MessageText& text, const OwnTexts& own) {
  const gate::KludgeWordEdit edits[] = {{"\x01INTL ", 1, own.primary}, {"\001FMPT ", 0, own.point}};
  gate::replaceKludgeWords(text, edits);
}

// "To: <address>\r\n", formed in place: the address is a name field's.
struct ToLine {
  char bytes[4 + gate::nameFieldSize + 2];
  std::size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};

ToLine toLine(std::string_view address) {
  ToLine line;
  const auto put = [&line](std::string_view part) {
    std::copy(part.begin(), part.end(), line.bytes + line.size);
    line.size += part.size();
  };
  put("To: ");
  put(address);
  put("\r\n");
  return line;
}

void readdressToGateway(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                        const OwnTexts& own) {
  header.attribute |= bit::local | bit::killSent;
  header.attribute &= static_cast<std::uint16_t>(~bit::inTransit);
  const gate::AkaAddress& primary = primaryAddress(settings);
  header.destNet = primary.net;
  header.destNode = primary.node;
  readdressDestinationLines(text, own);
  gate::setFieldText(header.toUserName, settings.config.gatename);
}

}  // namespace

bool EarlierRuns::readdressed() const {
  if (!readdressed_) readdressed_ = holdsOwnViaLine(text_, own_);
  return *readdressed_;
}

std::string_view toAddress(const gate::MessageHeader& header) {
  const std::string_view to = gate::fieldText(header.toUserName);
  const auto control = std::find_if(to.begin(), to.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return to.substr(0, static_cast<std::size_t>(control - to.begin()));
}

bool isToInternetAddress(const gate::MessageHeader& header) {
  // Every message's header is asked this: the name is looked at eight bytes
  // at a time for the first '@' or '!' and the first control byte (the NUL
  // too), and the one that comes first decides.
  const gate::NameField& to = header.toUserName;
  std::size_t i = 0;
  for (; i + 8 <= to.size(); i += 8) {
    const std::uint64_t bytes = gate::eightBytes(to.data() + i);
    const std::uint64_t stop = gate::bytesBelow(bytes, 0x20);
    const std::uint64_t mark = gate::bytesEqualTo(bytes, '@') | gate::bytesEqualTo(bytes, '!');
    if ((stop | mark) != 0) return std::countr_zero(mark) < std::countr_zero(stop);
  }
  for (; i < to.size(); ++i) {
    if (static_cast<unsigned char>(to[i]) < 0x20) return false;
    if (to[i] == '@' || to[i] == '!') return true;
  }
  return false;
}

bool isToGatewayUser(const gate::MessageHeader& header) {
  return gate::fieldEqualsIgnoringCase(header.toUserName, gatewayUser);
}

bool inboundRule(const gate::MessageHeader& header, const EarlierRuns& earlier, const ZandrelSettings& settings) {
  if (!settings.options.mapInbound || !gate::fieldEqualsIgnoringCase(header.fromUserName, gatewayUser) ||
      (header.attribute & (bit::sent | bit::addressTooLong)) != 0 ||
      !gate::matchesAka(settings.config.akaList, header.origNet, header.origNode))
    return false;
  // A sender whose address is "uucp" keeps the From name "Uucp": what marks
  // the message as remapped is then its origin and our Via line.
  const gate::AkaAddress& primary = primaryAddress(settings);
  return !(header.origNet == primary.net && header.origNode == primary.node && earlier.readdressed());
}

bool outboundAddressRule(const gate::MessageHeader& header, const EarlierRuns& earlier,
                         const ZandrelSettings& settings) {
  return isToInternetAddress(header) && isOutboundCandidate(header, earlier, settings);
}

bool toGatewayRule(const gate::MessageHeader& header, const EarlierRuns& earlier, const ZandrelSettings& settings) {
  return isToGatewayUser(header) && isOutboundCandidate(header, earlier, settings);
}

std::optional<RemapLine> remapInbound(gate::MessageHeader& header, gate::MessageText& text,
                                      const ZandrelSettings& settings, const OwnTexts& own) {
  header.attribute |= bit::local | bit::killSent;
  header.attribute &= static_cast<std::uint16_t>(~bit::crash);
  std::optional<std::string> address = gate::findFromAddress(text);
  if (!address) return std::nullopt;
  const gate::AkaAddress& primary = primaryAddress(settings);
  if (address->size() <= gate::maxNameLength) {
    gate::setFieldText(header.fromUserName, *address);
  } else {
    header.attribute |= bit::addressTooLong;
    gate::insertReplyKludges(text, *address, primary, settings.config.gatename);
  }
  header.origNet = primary.net;
  header.origNode = primary.node;
  readdressOriginLines(text, own);
  appendViaLine(text, own);
  return RemapLine{inboundArrow, header.destNet, header.destNode, std::string(gate::fieldText(header.toUserName)),
                   std::move(*address)};
}

RemapLine remapOutboundAddress(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                               const OwnTexts& own) {
  std::string address(toAddress(header));
  text.insert(0, toLine(address).view());
  appendViaLine(text, own);
  RemapLine line{outboundArrow, header.origNet, header.origNode, std::string(gate::fieldText(header.fromUserName)),
                 std::move(address)};
  readdressToGateway(header, text, settings, own);
  gate::wrapLines(text);
  return line;
}

RemapLine remapToGateway(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                         const OwnTexts& own) {
  readdressToGateway(header, text, settings, own);
  appendViaLine(text, own);
  RemapLine line{outboundArrow, header.origNet, header.origNode, std::string(gate::fieldText(header.fromUserName)),
                 std::string(gate::fieldText(header.toUserName))};
  gate::wrapLines(text);
  return line;
}

void finishRemap(gate::MessageHeader& header, const RunOptions& options) {
  if (options.clearLocal) header.attribute &= static_cast<std::uint16_t>(~bit::local);
  header.attribute &= static_cast<std::uint16_t>(~bit::killSent);
  header.attribute |= bit::inTransit;
}

bool mayTake(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  // The three rules' header tests in one look, with no earlier readdress in
  // the text (which only ever rules a message out): every rule leaves Sent
  // mail alone, and the sender's name tells inbound from outbound. Asking
  // the rules in turn compared the names twice or three times; most of a
  // second run's messages end here.
  if (!isUnsent(header)) return false;
  if (gate::fieldEqualsIgnoringCase(header.fromUserName, gatewayUser) && settings.options.mapInbound &&
      (header.attribute & bit::addressTooLong) == 0 &&
      gate::matchesAka(settings.config.akaList, header.origNet, header.origNode))
    return true;
  // Rules 2 and 3 see the header as it came unless rule 1 takes the
  // message, and then this is true already.
  return settings.options.mapOutbound && (isToInternetAddress(header) || isToGatewayUser(header)) &&
         !isFromGateway(header, settings) && gate::matchesAka(settings.config.akaList, header.destNet, header.destNode);
}

RemapOutcome remapMessage(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings) {
  return remapMessage(header, text, settings, formOwnTexts(settings));
}

RemapOutcome remapMessage(gate::MessageHeader& header, gate::MessageText& text, const ZandrelSettings& settings,
                          const OwnTexts& own) {
  RemapOutcome outcome;
  const EarlierRuns earlier(text, own);
  if (inboundRule(header, earlier, settings)) {
    earlier.settle();
    const gate::MessageHeader asRead = header;
    std::optional<RemapLine> line = remapInbound(header, text, settings, own);
    finishRemap(header, settings.options);
    const gate::AkaAddress& primary = primaryAddress(settings);
    const bool xfm = settings.options.seamailKludge && (line || !startsWithXfmLine(text, primary));
    if (xfm) insertXfmLine(text, primary);
    // Without an address only the attributes may change. When an earlier
    // run set them already, the file holds the message as this run would
    // write it, but for white space that reading trimmed from the text's
    // end (the empty line behind an XFM line): it is left as it is.
    outcome.rewrite = line || xfm || header != asRead;
    if (line) outcome.lines.push_back(std::move(*line));
  }
  const bool toInternet = outboundAddressRule(header, earlier, settings);
  if (toInternet) {
    outcome.lines.push_back(remapOutboundAddress(header, text, settings, own));
    finishRemap(header, settings.options);
    outcome.rewrite = true;
  }
  // Rule 2 has just readdressed the message to the gate name, which rule 3
  // would take again when it is "Uucp".
  if (!toInternet && toGatewayRule(header, earlier, settings)) {
    outcome.lines.push_back(remapToGateway(header, text, settings, own));
    finishRemap(header, settings.options);
    outcome.rewrite = true;
  }
  return outcome;
}

}  // namespace zandrel
