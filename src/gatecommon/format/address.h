// FidoNet addresses: zone:net/node.point@domain, as zandrel.cfg names this
// system's addresses (AKAs) and as kludge lines write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gate {

struct AkaAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;
  std::optional<std::string> domain;  // behind the last '@', lower case

  bool operator==(const AkaAddress&) const = default;
};

// In file order; the first entry is the primary address.
using AkaList = std::vector<AkaAddress>;

AkaAddress parseAkaAddress(std::string_view text);

// Whether a message's net and node are one of ours. Zone and point take no
// part: the gateway's traffic is told apart by net and node alone.
bool matchesAka(const AkaList& akaList, std::int16_t net, std::int16_t node);

// "zone:net/node", as the Via, XFM, INTL and REPLYTO lines write an
// address; formed in place, since every remap writes one.
struct ZoneNetNode {
  char bytes[24];
  std::size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};
ZoneNetNode zoneNetNode(const AkaAddress& address);

}  // namespace gate
