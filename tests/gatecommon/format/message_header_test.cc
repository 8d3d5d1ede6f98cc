/*
 * Checks that a message header and its raw bytes turn into each other without loss, and that text
 * in fixed-size name fields is read, compared and written within the field's bounds. The header
 * tests start from byte patterns in which a misplaced byte shows, decode them, and then look at
 * single fields or encode them back. The name tests need no header: they fill a field by hand and
 * hold the helpers against plain strings.
 */
#include "gatecommon/format/message_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

namespace {

TEST(MessageHeader, DecodesEveryFieldAtItsOffsetLittleEndian) {
  gate::HeaderBytes bytes;
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  const gate::MessageHeader h = gate::decodeHeader(bytes);
  EXPECT_EQ(h.fromUserName[0], 0);
  EXPECT_EQ(h.toUserName[0], 36);
  EXPECT_EQ(h.subject[0], 72);
  // 144 does not fit a signed char, so the cast is needed where char is signed; 0, 36 and 72 above
  // fit either way.
  EXPECT_EQ(static_cast<std::uint8_t>(h.dateTime[0]), 144);
  const std::pair<std::int16_t, int> words[] = {{h.timesRead, 164}, {h.destNode, 166}, {h.origNode, 168},
                                                {h.cost, 170},      {h.origNet, 172},  {h.destNet, 174},
                                                {h.destZone, 176},  {h.origZone, 178}, {h.destPoint, 180},
                                                {h.origPoint, 182}, {h.replyTo, 184},  {h.nextReply, 188}};
  for (const auto& [value, offset] : words) {
    SCOPED_TRACE(offset);
    // Each byte holds its own offset, so the word at 172 is 172 | 173 << 8 = 0xADAC. As a signed
    // word that is negative, hence the cast before comparing.
    EXPECT_EQ(static_cast<std::uint16_t>(value), offset | (offset + 1) << 8);
  }
  EXPECT_EQ(h.attribute, 186 | 187 << 8);
}

TEST(MessageHeader, EncodingGivesBackEveryByteAsRead) {
  gate::HeaderBytes bytes;
  // 37 is odd, so no value repeats within 256 bytes: two bytes swapped in the round trip cannot go
  // unseen.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  EXPECT_EQ(gate::encodeHeader(gate::decodeHeader(bytes)), bytes);
}

TEST(MessageHeader, NegativeNumbersAreSignedWords) {
  gate::MessageHeader h;
  h.origNet = -2;
  const gate::HeaderBytes bytes = gate::encodeHeader(h);
  // -2 is 0xFFFE, low byte first.
  EXPECT_EQ(bytes[172], 0xFE);
  EXPECT_EQ(bytes[173], 0xFF);
  EXPECT_EQ(gate::decodeHeader(bytes).origNet, -2);
}

// A write asks whether the header is what the file holds without encoding
// it: every byte counts, the words' high bytes as much as their low ones.
TEST(MessageHeader, IsEncodedAsOnlyItsOwnBytes) {
  gate::HeaderBytes bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  gate::MessageHeader h;
  gate::decodeHeader(bytes, h);
  EXPECT_EQ(h, gate::decodeHeader(bytes));
  EXPECT_TRUE(gate::isEncodedAs(h, bytes));
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    SCOPED_TRACE(at);
    gate::HeaderBytes other = bytes;
    // One flipped bit per round, so a byte left out of the comparison fails at its own offset.
    other[at] ^= 0x80;
    EXPECT_FALSE(gate::isEncodedAs(h, other));
    gate::HeaderBytes encoded{};
    gate::encodeHeader(gate::decodeHeader(other), encoded);
    EXPECT_EQ(encoded, other);
  }
}

TEST(NameField, IsReadWithinItsBytesAlsoWithoutNul) {
  gate::NameField field;
  field.fill('A');
  EXPECT_EQ(gate::fieldText(field), std::string(36, 'A'));
  field[4] = '\0';
  EXPECT_EQ(gate::fieldText(field), "AAAA");
}

// The names are compared without measuring the field: the field's text
// decides all the same, wherever its NUL stands or if it has none.
TEST(NameField, ComparesItsTextIgnoringCaseAsFieldTextDoes) {
  struct Case {
    std::string bytes;  // the field's first bytes, NUL-filled behind
    std::string name;
    bool equal;
  };
  const Case cases[] = {
      {"Uucp", "Uucp", true},
      {"UUCP", "uucp", true},
      {"Uucpx", "Uucp", false},
      {"Uuc", "Uucp", false},
      {std::string("Uu\0p", 4), std::string("Uu\0p", 4), false},  // the text ends at the NUL
      {std::string("Uu\0p", 4), "Uu", true},
      {"", "", true},
      {"a", "", false},
      {std::string(36, 'A'), std::string(36, 'a'), true},  // no NUL: all 36 bytes
      {std::string(36, 'A'), std::string(35, 'a'), false},
      {std::string(36, 'A'), std::string(37, 'a'), false},
      {"\xc4x", "\xe4X", false},  // code-page letters have no case
  };
  for (const Case& c : cases) {
    gate::NameField field{};
    // Nothing bounds this copy: a case's bytes must not exceed the field's 36, though its name
    // may.
    std::copy(c.bytes.begin(), c.bytes.end(), field.begin());
    EXPECT_EQ(gate::fieldEqualsIgnoringCase(field, c.name), c.equal) << c.name;
    EXPECT_EQ(gate::equalsIgnoringCase(gate::fieldText(field), c.name), c.equal) << c.name;
  }
}

TEST(NameField, KeepsAtMost35BytesAndClearsTheRest) {
  gate::NameField field;
  // Filled with non-NUL bytes, so that any byte left uncleared shows.
  field.fill('#');
  gate::setFieldText(field, "Uucp");
  EXPECT_EQ(gate::fieldText(field), "Uucp");
  EXPECT_TRUE(std::all_of(field.begin() + 4, field.end(), [](char c) { return c == '\0'; }));
  // Of 40 bytes 35 stay, which leaves the last of the 36 for the NUL.
  gate::setFieldText(field, std::string(40, 'z'));
  EXPECT_EQ(gate::fieldText(field), std::string(35, 'z'));
}

}  // namespace
