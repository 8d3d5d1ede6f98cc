/*
 * Turns a Packet into the bytes of a type-2 mail packet and back. Writing appends each field in
 * wire order to one string, so a field's place follows from what was put before it. Reading takes
 * the header at fixed offsets, then walks the messages with a Reader, whose position and first
 * error are shared by all its reads. The two directions must change together: a field added or
 * resized on one side shifts what the other finds. Words are little-endian in both.
 */
#include "roundtrip/packet.h"

#include <algorithm>
#include <cstddef>

namespace roundtrip {
namespace {

// Also the offset of the first message: what encodePacket writes ahead of its messages must add up
// to exactly this.
constexpr std::size_t packetHeaderSize = 58;
constexpr std::uint16_t packetType = 2;
constexpr std::uint16_t packedMessageType = 2;
constexpr std::size_t dateFieldSize = 20;
// Field sizes of the stored-message header, NUL included; a packed message
// must fit them when it is tossed.
constexpr std::size_t nameFieldSize = 36;
constexpr std::size_t subjectFieldSize = 72;
// Capability word of a 2+ packet: bit 0, and the same word byte-swapped
// beside it as a check.
constexpr std::uint16_t capabilityWord = 0x0001;
constexpr std::uint16_t capabilityCheck = 0x0100;
// No product code of our own: the one left for programs without one.
constexpr std::uint8_t productCode = 0xFE;

void putWord(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void putSigned(std::string& out, std::int16_t value) { putWord(out, static_cast<std::uint16_t>(value)); }

void putString(std::string& out, std::string_view text) {
  out += text;
  out += '\0';
}

// Reads little-endian words and NUL-ended strings from the front of the
// bytes; the first failure is kept and makes every later read fail too.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  std::string error;

  // The offset reported is where the failing item starts, because the reads move `at` only after
  // their checks have passed.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why) + " at offset " + std::to_string(at);
    return false;
  }
  std::uint16_t word(const char* what) {
    if (!error.empty()) return 0;
    // The subtraction cannot wrap: `at` starts within the bytes and no read moves it past their
    // end.
    if (bytes.size() - at < 2) {
      fail(std::string("cut short in ") + what);
      return 0;
    }
    // Without the unsigned casts a byte such as 0x8D could be sign-extended and fill the high half
    // of the word.
    const auto lo = static_cast<unsigned char>(bytes[at]);
    const auto hi = static_cast<unsigned char>(bytes[at + 1]);
    at += 2;
    return static_cast<std::uint16_t>(lo | (hi << 8));
  }
  std::int16_t signedWord(const char* what) { return static_cast<std::int16_t>(word(what)); }
  // A string of at most limit - 1 bytes and its NUL.
  std::string string(const char* what, std::size_t limit) {
    if (!error.empty()) return {};
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) {
      fail(std::string("no NUL ends the ") + what);
      return {};
    }
    // With a limit of 36, 35 bytes pass and 36 are refused, as the NUL needs the last place. A
    // limit of npos lets a string of any length through.
    if (end - at >= limit) {
      fail(std::string("the ") + what + " is longer than " + std::to_string(limit - 1) + " bytes");
      return {};
    }
    std::string text(bytes.substr(at, end - at));
    at = end + 1;
    return text;
  }
  // The date is a fixed field: its text and a NUL within 20 bytes.
  std::string dateField() {
    if (!error.empty()) return {};
    if (bytes.size() - at < dateFieldSize) {
      fail("cut short in the date");
      return {};
    }
    const std::string_view field = bytes.substr(at, dateFieldSize);
    const std::size_t end = field.find('\0');
    if (end == std::string_view::npos) {
      fail("no NUL ends the date");
      return {};
    }
    // The whole field is consumed however short its text is; bytes behind the first NUL are
    // dropped.
    at += dateFieldSize;
    return std::string(field.substr(0, end));
  }
};

// Checks no bounds: the caller must know that offset + 1 lies within the bytes.
std::uint16_t wordAt(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

std::int16_t signedAt(std::string_view bytes, std::size_t offset) {
  return static_cast<std::int16_t>(wordAt(bytes, offset));
}

}  // namespace

// Cuts the password and the date to their fields but writes names, subject and text at any length,
// so it can produce packets that parsePacket refuses. A NUL inside one of those strings would end
// it early for the reader and shift all that follows.
std::string encodePacket(const Packet& packet) {
  std::string out;
  putSigned(out, packet.orig.node);
  putSigned(out, packet.dest.node);
  // Creation time: fixed, so that a packet's bytes depend on its contents only.
  for (std::uint16_t field : {2026, 11, 22, 9, 5, 0}) putWord(out, field);
  putWord(out, 0);  // baud
  putWord(out, packetType);
  putSigned(out, packet.orig.net);
  putSigned(out, packet.dest.net);
  out += static_cast<char>(productCode);
  out += '\0';  // revision
  // "secret" becomes six letters and two NULs; a password of eight characters fills the field and
  // has no NUL.
  std::string password = packet.password.substr(0, 8);
  password.resize(8, '\0');
  out += password;
  putSigned(out, packet.orig.zone);
  putSigned(out, packet.dest.zone);
  putWord(out, 0);  // aux net
  putWord(out, capabilityCheck);
  out += '\0';  // product code, high byte
  out += '\0';  // minor revision
  putWord(out, capabilityWord);
  // The zones go out a second time, here at 46 and 48 after 34 and 36 above; parsePacket chooses
  // the pair by the capability words.
  putSigned(out, packet.orig.zone);
  putSigned(out, packet.dest.zone);
  putSigned(out, packet.orig.point);
  putSigned(out, packet.dest.point);
  out.append(4, '\0');  // product data

  for (const PackedMessage& m : packet.messages) {
    putWord(out, packedMessageType);
    putSigned(out, m.origNode);
    putSigned(out, m.destNode);
    putSigned(out, m.origNet);
    putSigned(out, m.destNet);
    putWord(out, m.attribute);
    putSigned(out, m.cost);
    // Cutting to 19 leaves room for at least one NUL, without which dateField would refuse the
    // message.
    std::string date = m.dateTime.substr(0, dateFieldSize - 1);
    date.resize(dateFieldSize, '\0');
    out += date;
    putString(out, m.toName);
    putString(out, m.fromName);
    putString(out, m.subject);
    putString(out, m.text);
  }
  // Stands where the next message's type would be, which is how the reader knows the end.
  putWord(out, 0);
  return out;
}

// The result holds either a packet or an error. Its strings are copies, so the bytes need not
// outlive the call. Whatever follows the closing zero word is ignored.
PacketParse parsePacket(std::string_view bytes) {
  // Must come first: the fixed offsets below are read unchecked.
  if (bytes.size() < packetHeaderSize)
    return {std::nullopt, "shorter than a packet header (" + std::to_string(bytes.size()) + " bytes)"};
  if (wordAt(bytes, 18) != packetType)
    return {std::nullopt, "packet type " + std::to_string(wordAt(bytes, 18)) + ", not 2"};

  Packet packet;
  packet.orig.node = signedAt(bytes, 0);
  packet.dest.node = signedAt(bytes, 2);
  packet.orig.net = signedAt(bytes, 20);
  packet.dest.net = signedAt(bytes, 22);
  const std::string_view password = bytes.substr(26, 8);
  // With all eight bytes in use find gives npos, and min turns that into the field's length.
  packet.password = std::string(password.substr(0, std::min(password.find('\0'), password.size())));
  // Both words must agree; otherwise the points stay 0 and the zones come from the older pair.
  const bool twoPlus = (wordAt(bytes, 44) & capabilityWord) && wordAt(bytes, 40) == capabilityCheck;
  if (twoPlus) {
    packet.orig.zone = signedAt(bytes, 46);
    packet.dest.zone = signedAt(bytes, 48);
    packet.orig.point = signedAt(bytes, 50);
    packet.dest.point = signedAt(bytes, 52);
  } else {
    packet.orig.zone = signedAt(bytes, 34);
    packet.dest.zone = signedAt(bytes, 36);
  }

  Reader in{bytes, packetHeaderSize, {}};
  for (;;) {
    const std::uint16_t type = in.word("the message type");
    if (!in.error.empty()) break;
    // A failed read also gives 0; the error check behind the loop tells a real end from a packet
    // cut short.
    if (type == 0) break;
    if (type != packedMessageType) {
      // Steps back over the type just read, so that a bad first message is reported at offset 58,
      // not 60.
      in.at -= 2;
      in.fail("message type " + std::to_string(type) + ", not 2");
      break;
    }
    PackedMessage m;
    // These reads need no checks in between: after a failure the rest return zero or empty, and
    // the single check below keeps the half-read message out.
    m.origNode = in.signedWord("the message header");
    m.destNode = in.signedWord("the message header");
    m.origNet = in.signedWord("the message header");
    m.destNet = in.signedWord("the message header");
    m.attribute = in.word("the message header");
    m.cost = in.signedWord("the message header");
    m.dateTime = in.dateField();
    m.toName = in.string("to name", nameFieldSize);
    m.fromName = in.string("from name", nameFieldSize);
    m.subject = in.string("subject", subjectFieldSize);
    m.text = in.string("text", std::string_view::npos);
    if (!in.error.empty()) break;
    packet.messages.push_back(std::move(m));
  }
  if (!in.error.empty()) return {std::nullopt, in.error};
  return {std::move(packet), {}};
}

}  // namespace roundtrip
