#include "gatecommon/format/ascii.h"

#include <cstring>
#include <limits>

namespace gate {

namespace {

// The eight bytes with each capital A to Z made small: the high bit of a
// byte marks whether its low seven bits reach 'A' and whether they pass
// 'Z' (no sum carries into the next byte), and a byte from 0x80 up is no
// letter.
std::uint64_t lowerEightBytes(std::uint64_t word) {
  const std::uint64_t low7 = word & eachByte(0x7F);
  const std::uint64_t fromA = low7 + eachByte(0x80 - 'A');
  const std::uint64_t pastZ = low7 + eachByte(0x80 - 'Z' - 1);
  const std::uint64_t capitals = fromA & ~pastZ & ~word & eachByte(0x80);
  return word | capitals >> 2;  // 0x80 >> 2 is the bit a small letter adds
}

}  // namespace

void copyLowerAscii(std::string_view text, char* to) {
  // An address is lowered for every message taken: eight bytes at a time
  // cost a fifth of a look at each.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    const std::uint64_t lowered = lowerEightBytes(eightBytes(text.data() + i));
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(to + i, &lowered, sizeof lowered);
    } else {
      for (std::size_t j = 0; j < 8; ++j) to[i + j] = static_cast<char>(lowered >> (8 * j));
    }
  }
  for (; i < text.size(); ++i) to[i] = toLowerAscii(text[i]);
}

std::string lowerAscii(std::string_view text) {
  std::string result(text.size(), '\0');
  copyLowerAscii(text, result.data());
  return result;
}

std::string upperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = toUpperAscii(c);
  return result;
}

namespace {

constexpr bool holdsControlByte(std::uint64_t bytes) {
  return (bytesBelow(bytes, 0x20) | bytesEqualTo(bytes, 0x7F)) != 0;
}

void copyPrintableByte(char c, char* to) { *to = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c; }

}  // namespace

void copyPrintable(std::string_view text, char* to) {
  // Eight bytes at a time: a name or an address seldom holds a control
  // byte, and a look at each byte cost more than the rest of a remap line.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (holdsControlByte(eightBytes(text.data() + i))) {
      for (std::size_t j = i; j < i + 8; ++j) copyPrintableByte(text[j], to + j);
    } else {
      std::memcpy(to + i, text.data() + i, 8);
    }
  }
  for (; i < text.size(); ++i) copyPrintableByte(text[i], to + i);
}

std::string printable(std::string_view text) {
  std::string shown(text.size(), '\0');
  copyPrintable(text, shown.data());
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
    // Checked before multiplying: up to 2^60 - 1, ten times the value plus 9 still fits 64 bits,
    // so no wrap goes unmarked. Once set, the mark stays.
    if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) number.beyondInt64 = true;
    number.magnitude = number.magnitude * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return number;
}

}  // namespace

std::int32_t parseInt32Saturating(std::string_view text) {
  const LeadingNumber number = scanLeadingNumber(text);
  constexpr std::uint64_t maxMagnitude = std::numeric_limits<std::int32_t>::max();
  // "-2147483648" has a magnitude one above the maximum and so takes this path, which gives
  // exactly that value.
  if (number.beyondInt64 || number.magnitude > maxMagnitude)
    return number.negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
  const auto value = static_cast<std::int32_t>(number.magnitude);
  return number.negative ? -value : value;
}

std::int16_t parseInt16LowBits(std::string_view text) {
  const LeadingNumber number = scanLeadingNumber(text);
  std::uint16_t low = static_cast<std::uint16_t>(number.magnitude & 0xFFFF);
  // Two's complement by hand: "-1" gives 0xFFFF and so -1, while "40000" skips this step and gives
  // -25536.
  if (number.negative) low = static_cast<std::uint16_t>(0x10000 - low);
  return static_cast<std::int16_t>(low);
}

}  // namespace gate
