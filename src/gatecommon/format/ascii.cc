#include "gatecommon/format/ascii.h"

#include <limits>

namespace gate {

std::string lowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toLowerAscii(c);
  return result;
}

std::string upperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toUpperAscii(c);
  return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}

void appendPrintable(std::string& out, std::string_view text) {
  const std::size_t from = out.size();
  out += text;
  // Through a pointer of its own: a store through out[i] might change the
  // string's size as far as the compiler knows, which it read anew per byte.
  char* const shown = out.data() + from;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(shown[i]) < 0x20 || shown[i] == 0x7F) shown[i] = '?';
}

std::string printable(std::string_view text) {
  std::string shown;
  appendPrintable(shown, text);
  return shown;
}

namespace {

struct LeadingNumber {
  bool negative = false;
  std::uint64_t magnitude = 0;  // modulo 2^64, so its low bits are always right
  bool beyondInt64 = false;
};

LeadingNumber scanLeadingNumber(std::string_view text) {
  LeadingNumber number;
  std::size_t i = 0;
  while (i < text.size() && isWhiteSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) number.beyondInt64 = true;
    number.magnitude = number.magnitude * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return number;
}

}  // namespace

std::int32_t parseInt32Saturating(std::string_view text) {
  const LeadingNumber number = scanLeadingNumber(text);
  constexpr std::uint64_t maxMagnitude = std::numeric_limits<std::int32_t>::max();
  if (number.beyondInt64 || number.magnitude > maxMagnitude)
    return number.negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
  const auto value = static_cast<std::int32_t>(number.magnitude);
  return number.negative ? -value : value;
}

std::int16_t parseInt16LowBits(std::string_view text) {
  const LeadingNumber number = scanLeadingNumber(text);
  std::uint16_t low = static_cast<std::uint16_t>(number.magnitude & 0xFFFF);
  if (number.negative) low = static_cast<std::uint16_t>(0x10000 - low);
  return static_cast<std::int16_t>(low);
}

}  // namespace gate
