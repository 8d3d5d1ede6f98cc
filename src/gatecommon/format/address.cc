#include "gatecommon/format/address.h"

#include <algorithm>
#include <charconv>

#include "gatecommon/format/ascii.h"

namespace gate {
namespace {

// Cuts a field from the front of an address as strtok does: separators at
// the current place are skipped, the field runs to the next one, which is
// used up.
std::string_view cutField(std::string_view& rest, char separator) {
  rest.remove_prefix(std::min(rest.find_first_not_of(separator), rest.size()));
  const std::size_t end = rest.find(separator);
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return field;
}

}  // namespace

AkaAddress parseAkaAddress(std::string_view text) {
  AkaAddress address;
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos)
    address.domain = lowerAscii(text.substr(at + 1));

  // Which fields there are is told by the separators anywhere in the text,
  // the domain included; the numbers stop at the first non-digit anyway.
  const auto holds = [text](char c) { return text.find(c) != std::string_view::npos; };
  std::string_view rest = text;
  address.zone = holds(':') ? parseInt16LowBits(cutField(rest, ':')) : std::int16_t{1};
  if (holds('/')) address.net = parseInt16LowBits(cutField(rest, '/'));
  // The last field is all that is left.
  if (holds('.')) {
    address.node = parseInt16LowBits(cutField(rest, '.'));
    address.point = parseInt16LowBits(rest);
  } else {
    address.node = parseInt16LowBits(rest);
  }
  return address;
}

bool matchesAka(const AkaList& akaList, std::int16_t net, std::int16_t node) {
  return std::any_of(akaList.begin(), akaList.end(),
                     [&](const AkaAddress& aka) { return aka.net == net && aka.node == node; });
}

ZoneNetNode zoneNetNode(const AkaAddress& address) {
  ZoneNetNode text;
  char* end = std::to_chars(text.bytes, text.bytes + 8, address.zone).ptr;
  *end++ = ':';
  end = std::to_chars(end, end + 8, address.net).ptr;
  *end++ = '/';
  end = std::to_chars(end, end + 8, address.node).ptr;
  text.size = static_cast<std::size_t>(end - text.bytes);
  return text;
}

}  // namespace gate
