// FidoNet mail packets, type 2 with the 2+ capability word: a 58-byte
// header, packed messages, and a zero word at the end. The round trips write
// them for the tosser to toss and read the ones its scan exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roundtrip {

struct FidoAddress {
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
  bool operator==(const FidoAddress&) const = default;
};

// One message as it travels inside a packet: a 14-byte fixed part, a
// 20-byte date field, then to name, from name, subject and text, each
// ending in a NUL.
struct PackedMessage {
  std::int16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  std::uint16_t attribute = 0;
  std::int16_t cost = 0;
  std::string dateTime = "22 Dec 26  09:05:00";
  std::string toName, fromName, subject;
  std::string text;
  bool operator==(const PackedMessage&) const = default;
};

struct Packet {
  FidoAddress orig, dest;
  std::string password;  // at most 8 characters
  std::vector<PackedMessage> messages;
  bool operator==(const Packet&) const = default;
};

std::string encodePacket(const Packet& packet);

struct PacketParse {
  std::optional<Packet> packet;
  std::string error;  // why the bytes are no packet, when `packet` is empty
};

// Reads a whole packet. Anything cut short, an unknown packet or message
// type, or a name or subject too long for its field makes it no packet.
PacketParse parsePacket(std::string_view bytes);

}  // namespace roundtrip
