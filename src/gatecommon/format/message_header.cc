/*
 * Translates between a message header in memory and its 190 bytes in the file, and reads and sets
 * the text of name fields. The public decode and encode calls all end in decodeFields and
 * encodeFields, two mirrored tables of byte offsets built on small helpers for char arrays and
 * 16-bit words. No state is kept between calls.
 */
#include "gatecommon/format/message_header.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace gate {
namespace {

// N comes from the field's own type, so the bytes copied always match the array, NULs and anything
// behind them included.
template <std::size_t N>
void getBytes(std::span<const std::uint8_t, headerSize> bytes, std::size_t offset, std::array<char, N>& field) {
  std::memcpy(field.data(), bytes.data() + offset, N);
}

template <std::size_t N>
void putBytes(std::span<std::uint8_t, headerSize> bytes, std::size_t offset, const std::array<char, N>& field) {
  std::memcpy(bytes.data() + offset, field.data(), N);
}

// The low byte comes first: 0x34 0x12 gives 0x34 | 0x1200 = 0x1234.
std::uint16_t getWord(std::span<const std::uint8_t, headerSize> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void putWord(std::span<std::uint8_t, headerSize> bytes, std::size_t offset, std::uint16_t value) {
  // A little-endian host stores the word as the file has it, in one store
  // (the bytes one by one cost more than the rest of the header).
  if constexpr (std::endian::native == std::endian::little) {
    // memcpy puts no demand on the alignment of the byte buffer, which a store through a cast
    // pointer would.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  } else {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

// Bit 15 becomes the sign: the bytes 0xFF 0xFF read as -1, and putSigned turns -1 back into the
// same two bytes.
std::int16_t getSigned(std::span<const std::uint8_t, headerSize> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(getWord(bytes, offset));
}

void putSigned(std::span<std::uint8_t, headerSize> bytes, std::size_t offset, std::int16_t value) {
  putWord(bytes, offset, static_cast<std::uint16_t>(value));
}

// The offsets leave no gap: 36 + 36 + 72 + 20 bytes of text end at 164, and 13 words of two bytes
// end at 190. A changed offset must change in encodeFields too.
void decodeFields(std::span<const std::uint8_t, headerSize> bytes, MessageHeader& h) {
  getBytes(bytes, 0, h.fromUserName);
  getBytes(bytes, 36, h.toUserName);
  getBytes(bytes, 72, h.subject);
  getBytes(bytes, 144, h.dateTime);
  h.timesRead = getSigned(bytes, 164);
  h.destNode = getSigned(bytes, 166);
  h.origNode = getSigned(bytes, 168);
  h.cost = getSigned(bytes, 170);
  h.origNet = getSigned(bytes, 172);
  h.destNet = getSigned(bytes, 174);
  h.destZone = getSigned(bytes, 176);
  h.origZone = getSigned(bytes, 178);
  h.destPoint = getSigned(bytes, 180);
  h.origPoint = getSigned(bytes, 182);
  h.replyTo = getSigned(bytes, 184);
  h.attribute = getWord(bytes, 186);
  h.nextReply = getSigned(bytes, 188);
}

// Together these writes must cover all 190 bytes, since encodeHeader hands in an array it has not
// initialised.
void encodeFields(const MessageHeader& h, std::span<std::uint8_t, headerSize> bytes) {
  putBytes(bytes, 0, h.fromUserName);
  putBytes(bytes, 36, h.toUserName);
  putBytes(bytes, 72, h.subject);
  putBytes(bytes, 144, h.dateTime);
  putSigned(bytes, 164, h.timesRead);
  putSigned(bytes, 166, h.destNode);
  putSigned(bytes, 168, h.origNode);
  putSigned(bytes, 170, h.cost);
  putSigned(bytes, 172, h.origNet);
  putSigned(bytes, 174, h.destNet);
  putSigned(bytes, 176, h.destZone);
  putSigned(bytes, 178, h.origZone);
  putSigned(bytes, 180, h.destPoint);
  putSigned(bytes, 182, h.origPoint);
  putSigned(bytes, 184, h.replyTo);
  putWord(bytes, 186, h.attribute);
  putSigned(bytes, 188, h.nextReply);
}

}  // namespace

// Field by field, whatever the host's layout of the struct: the file's
// bytes are little-endian words and fixed fields, never a struct's image.
void decodeHeader(std::span<const std::uint8_t, headerSize> bytes, MessageHeader& header) {
  decodeFields(bytes, header);
}

MessageHeader decodeHeader(std::span<const std::uint8_t, headerSize> bytes) {
  MessageHeader header;
  decodeHeader(bytes, header);
  return header;
}

void encodeHeader(const MessageHeader& header, std::span<std::uint8_t, headerSize> bytes) {
  encodeFields(header, bytes);
}

HeaderBytes encodeHeader(const MessageHeader& header) {
  HeaderBytes bytes;  // every byte is set
  encodeHeader(header, bytes);
  return bytes;
}

// Bytes behind a field's NUL count as well, so two headers whose names read alike can still differ
// here.
bool isEncodedAs(const MessageHeader& header, std::span<const std::uint8_t, headerSize> bytes) {
  const HeaderBytes encoded = encodeHeader(header);
  return std::memcmp(encoded.data(), bytes.data(), headerSize) == 0;
}

// The view points into `field` and is good only while the field lives unchanged.
std::string_view fieldText(const NameField& field) {
  // The rules ask for names many times a message; memchr is the fast search.
  const void* const nul = std::memchr(field.data(), '\0', field.size());
  return {field.data(), nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field.data()) : field.size()};
}

void setFieldText(NameField& field, std::string_view text) {
  // The fill comes before the copy, so `text` must not be a view into this same field. It also
  // supplies the closing NUL: of 40 bytes 35 are copied, and the last byte stays NUL.
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), maxNameLength));
}

void setFieldTextLowered(NameField& field, std::string_view text) {
  field.fill('\0');
  // The cut to 35 bytes comes before the copy, which is given no size for the field.
  copyLowerAscii(text.substr(0, maxNameLength), field.data());
}

}  // namespace gate
