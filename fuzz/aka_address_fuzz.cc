// parseAkaAddress on arbitrary text: what the separators and the '@' decide,
// and that an address written back in its plain form parses to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "gatecommon/files/config.h"

namespace {

using fuzzsupport::check;

bool holds(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Writes all four numbers even where they equal the parser's defaults, so "@FidoNet" becomes
// "1:0/0.0@fidonet". An empty domain keeps its '@', since it differs from having none.
std::string plainForm(const gate::AkaAddress& a) {
  std::string text = std::to_string(a.zone) + ':' + std::to_string(a.net) + '/' + std::to_string(a.node) + '.' +
                     std::to_string(a.point);
  if (a.domain) text += '@' + *a.domain;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzsupport::bytesOf(data, size);
  const gate::AkaAddress address = gate::parseAkaAddress(text);

  check(address.domain.has_value() == holds(text, '@'), "a domain without '@', or an '@' without a domain");
  if (address.domain) {
    // The last '@' counts: "2:250/12@a@b" has the domain "b".
    const std::string_view behind = text.substr(text.rfind('@') + 1);
    // Comparing the lengths first keeps the index below inside the domain.
    check(address.domain->size() == behind.size(), "the domain is not all of the text behind the last '@'");
    for (std::size_t i = 0; i < behind.size(); ++i) {
      const char c = behind[i];
      // Lowers A to Z alone, whatever the locale; other bytes must come through unchanged.
      const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      check((*address.domain)[i] == expected, "the domain is not the lowered text behind the last '@'");
    }
  }
  // These checks run one way. A separator that is present proves nothing about its number, as it
  // may stand in the domain or have no digits beside it.
  if (!holds(text, ':')) check(address.zone == 1, "no ':' but a zone other than 1");
  if (!holds(text, '/')) check(address.net == 0, "no '/' but a net");
  if (!holds(text, '.')) check(address.point == 0, "no '.' but a point");

  check(gate::parseAkaAddress(plainForm(address)) == address, "the plain form does not parse to the same address");
  return 0;
}
