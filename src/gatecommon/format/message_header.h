// The 190-byte stored-message header, as it lies at the start of every *.MSG
// file: fixed fields, 16-bit little-endian integers. It is encoded and decoded
// field by field so that the file layout never depends on the compiler's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gatecommon/format/ascii.h"

namespace gate {

inline constexpr std::size_t headerSize = 190;
inline constexpr std::size_t nameFieldSize = 36;
// A name field holds its text and a NUL.
inline constexpr std::size_t maxNameLength = nameFieldSize - 1;

// Attribute bits that the programs test or change; all others pass through.
namespace attribute {
inline constexpr std::uint16_t crash = 0x0002;
inline constexpr std::uint16_t sent = 0x0008;
inline constexpr std::uint16_t inTransit = 0x0020;
inline constexpr std::uint16_t killSent = 0x0080;
inline constexpr std::uint16_t local = 0x0100;
// Unassigned in the stored-message format; ours: the sender's Internet
// address did not fit the From name, so the message is not remapped again.
inline constexpr std::uint16_t addressTooLong = 0x0400;
}  // namespace attribute

using NameField = std::array<char, nameFieldSize>;

struct MessageHeader {
  NameField fromUserName{};
  NameField toUserName{};
  std::array<char, 72> subject{};
  std::array<char, 20> dateTime{};
  std::int16_t timesRead = 0;
  std::int16_t destNode = 0;
  std::int16_t origNode = 0;
  std::int16_t cost = 0;
  std::int16_t origNet = 0;
  std::int16_t destNet = 0;
  std::int16_t destZone = 0;
  std::int16_t origZone = 0;
  std::int16_t destPoint = 0;
  std::int16_t origPoint = 0;
  std::int16_t replyTo = 0;
  std::uint16_t attribute = 0;
  std::int16_t nextReply = 0;

  bool operator==(const MessageHeader&) const = default;
};

struct MessageRecord {
  std::int16_t number = 0;
  MessageHeader header;
};

using HeaderBytes = std::array<std::uint8_t, headerSize>;

MessageHeader decodeHeader(std::span<const std::uint8_t, headerSize> bytes);
HeaderBytes encodeHeader(const MessageHeader& header);
// The same in place, for the header of every message read and written:
// no header is copied on its way.
void decodeHeader(std::span<const std::uint8_t, headerSize> bytes, MessageHeader& header);
void encodeHeader(const MessageHeader& header, std::span<std::uint8_t, headerSize> bytes);
// Whether `bytes` are the header's encoding, found without encoding it: a
// write asks it of every message, most of which no rule changed.
bool isEncodedAs(const MessageHeader& header, std::span<const std::uint8_t, headerSize> bytes);

// The text of a name field: up to its NUL, or all 36 bytes when it has none.
std::string_view fieldText(const NameField& field);
// Whether the field's text is `name` in any case: equalsIgnoringCase of
// fieldText, without measuring the field first (the header test of every
// message asks it of both names).
constexpr bool fieldEqualsIgnoringCase(const NameField& field, std::string_view name) {
  if (name.size() > field.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (field[i] == '\0' || toLowerAscii(field[i]) != toLowerAscii(name[i])) return false;
  return name.size() == field.size() || field[name.size()] == '\0';
}
// Stores at most 35 bytes of text, NUL-filling the rest of the field.
void setFieldText(NameField& field, std::string_view text);
// The same in small letters (lowerAscii).
void setFieldTextLowered(NameField& field, std::string_view text);

}  // namespace gate
