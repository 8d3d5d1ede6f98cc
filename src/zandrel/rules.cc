#include "zandrel/rules.h"

#include "gatecommon/ascii.h"
#include "gatecommon/from_line.h"
#include "gatecommon/wrap.h"
#include "zandrel/trace_lines.h"

namespace zandrel {
namespace {

namespace bit = gate::attribute;

constexpr std::string_view gatewayUser = "Uucp";

bool isFromGateway(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  const std::string_view from = gate::fieldText(header.fromUserName);
  return gate::equalsIgnoringCase(from, gatewayUser) || gate::equalsIgnoringCase(from, settings.config.gatename);
}

bool isUnsent(const gate::MessageHeader& header) { return (header.attribute & bit::sent) == 0; }

bool isOutboundCandidate(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  return settings.options.mapOutbound && !isFromGateway(header, settings) && isUnsent(header) &&
         gate::matchesAka(settings.config.akaList, header.destNet, header.destNode);
}

void readdressToGateway(gate::MessageHeader& header, const ZandrelSettings& settings) {
  header.attribute |= bit::local | bit::killSent;
  header.attribute &= static_cast<std::uint16_t>(~bit::inTransit);
  const gate::AkaAddress& primary = settings.config.akaList.front();
  header.destNet = primary.net;
  header.destNode = primary.node;
  gate::setFieldText(header.toUserName, settings.config.gatename);
}

}  // namespace

bool inboundRule(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  return settings.options.mapInbound && gate::equalsIgnoringCase(gate::fieldText(header.fromUserName), gatewayUser) &&
         (header.attribute & (bit::sent | bit::addressTooLong)) == 0 &&
         gate::matchesAka(settings.config.akaList, header.origNet, header.origNode);
}

bool outboundAddressRule(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  const std::string_view to = gate::fieldText(header.toUserName);
  return to.find_first_of("@!") != std::string_view::npos && isOutboundCandidate(header, settings);
}

bool toGatewayRule(const gate::MessageHeader& header, const ZandrelSettings& settings) {
  return gate::equalsIgnoringCase(gate::fieldText(header.toUserName), gatewayUser) &&
         isOutboundCandidate(header, settings);
}

std::optional<RemapLine> remapInbound(gate::MessageHeader& header, std::string& text, const ZandrelSettings& settings) {
  header.attribute |= bit::local | bit::killSent;
  header.attribute &= static_cast<std::uint16_t>(~bit::crash);
  std::optional<std::string> address = gate::findFromAddress(text);
  if (!address) return std::nullopt;
  if (address->size() <= gate::maxNameLength)
    gate::setFieldText(header.fromUserName, *address);
  else
    header.attribute |= bit::addressTooLong;
  const gate::AkaAddress& primary = settings.config.akaList.front();
  header.origNet = primary.net;
  header.origNode = primary.node;
  appendViaLine(text, settings);
  return RemapLine{inboundArrow, header.destNet, header.destNode, std::string(gate::fieldText(header.toUserName)),
                   std::move(*address)};
}

RemapLine remapOutboundAddress(gate::MessageHeader& header, std::string& text, const ZandrelSettings& settings) {
  std::string address(gate::fieldText(header.toUserName));
  text.insert(0, "To: " + address + "\r\n");
  appendViaLine(text, settings);
  RemapLine line{outboundArrow, header.origNet, header.origNode, std::string(gate::fieldText(header.fromUserName)),
                 std::move(address)};
  readdressToGateway(header, settings);
  gate::wrapLines(text);
  return line;
}

RemapLine remapToGateway(gate::MessageHeader& header, std::string& text, const ZandrelSettings& settings) {
  readdressToGateway(header, settings);
  appendViaLine(text, settings);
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

RemapOutcome remapMessage(gate::MessageHeader& header, std::string& text, const ZandrelSettings& settings) {
  RemapOutcome outcome;
  if (inboundRule(header, settings)) {
    if (std::optional<RemapLine> line = remapInbound(header, text, settings)) outcome.lines.push_back(std::move(*line));
    finishRemap(header, settings.options);
    if (settings.options.seamailKludge) insertXfmLine(text, settings.config.akaList.front());
    outcome.rewrite = true;
  }
  if (outboundAddressRule(header, settings)) {
    outcome.lines.push_back(remapOutboundAddress(header, text, settings));
    finishRemap(header, settings.options);
    outcome.rewrite = true;
  }
  if (toGatewayRule(header, settings)) {
    outcome.lines.push_back(remapToGateway(header, text, settings));
    finishRemap(header, settings.options);
    outcome.rewrite = true;
  }
  return outcome;
}

}  // namespace zandrel
