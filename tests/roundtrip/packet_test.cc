// The packet writer and reader that the round trips rely on: what one
// writes the other reads back, the bytes sit where type-2 packets put them,
// broken packets are refused, and a packet of the tosser's own writer reads.
#include "roundtrip/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roundtrip/tosser.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

using roundtrip::encodePacket;
using roundtrip::PackedMessage;
using roundtrip::Packet;
using roundtrip::parsePacket;

// A message whose two nets and two nodes all differ, so a mix-up between its address words shows.
// The date stays at its default, which fills 19 of the field's 20 bytes. The layout and
// broken-packet tests count on these exact values and lengths.
PackedMessage netmail() {
  PackedMessage m;
  m.origNet = 250;
  m.origNode = 31;
  m.destNet = 251;
  m.destNode = 99;
  m.attribute = 0x0101;
  m.cost = 3;
  m.toName = "Mara Lindqvist";
  m.fromName = "Per Olofsson";
  m.subject = "Hello";
  // Holds a control byte and both bare and paired line ends, all of which must come back
  // unchanged.
  m.text = "\x01INTL 2:251/99 2:250/31\rFirst line\r\nsecond\r";
  return m;
}

Packet samplePacket() {
  Packet p;
  // The order is zone, net, node, point: this is 2:250/99.4. The nonzero point reads back only if
  // the capability words are written and recognised.
  p.orig = {2, 250, 99, 4};
  p.dest = {2, 250, 12, 0};
  p.password = "secret";
  p.messages = {netmail()};
  return p;
}

// Reads the bytes without parsePacket, so a layout error that writer and reader share cannot hide.
// The offset and the one after it must lie within the string.
unsigned wordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) | (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

// Compares whole packets with the defaulted ==, so the addresses, the password and each message
// field must survive, not just the texts.
TEST(Packet, WhatIsWrittenReadsBack) {
  PackedMessage echomail;
  echomail.origNet = 250;
  echomail.origNode = 99;
  echomail.toName = "All";
  echomail.fromName = std::string(35, 'f');  // the longest a name field holds
  // One byte below the subject field's 72, which leaves room for the NUL; the reader refuses 72.
  echomail.subject = std::string(71, 's');
  // The byte 0x8D lies above the ASCII range and must pass through as it is.
  echomail.text = "AREA:GATE.NEWS\rbody \x8d text\r\n * Origin: x (2:250/99)\r";
  PackedMessage empty;
  // Replaces the default date: the field is then twenty NULs and must still read back as an empty
  // string.
  empty.dateTime = "";

  struct Case {
    const char* what;
    std::vector<PackedMessage> messages;
  };
  const std::vector<Case> cases = {
      {"no message", {}},
      {"one netmail", {netmail()}},
      {"netmail, echomail with the longest fields, an empty message", {netmail(), echomail, empty}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packet p = samplePacket();
    p.messages = c.messages;
    const roundtrip::PacketParse parse = parsePacket(encodePacket(p));
    ASSERT_TRUE(parse.packet) << parse.error;
    EXPECT_EQ(*parse.packet, p);
  }
}

// Pins absolute offsets, which a round trip alone cannot do. The first message starts at 58, its
// seven words end at 72, and the date runs from there to 92.
TEST(Packet, FieldsLieWhereTypeTwoPacketsHaveThem) {
  const std::string bytes = encodePacket(samplePacket());
  struct Field {
    const char* what;
    std::size_t offset;
    unsigned value;
  };
  const std::vector<Field> fields = {
      {"origin node", 0, 99},           {"destination node", 2, 12},
      {"packet type", 18, 2},           {"origin net", 20, 250},
      {"destination net", 22, 250},     {"origin zone", 34, 2},
      {"destination zone", 36, 2},      {"capability check", 40, 0x0100},
      {"capability word", 44, 0x0001},  {"origin zone (2+)", 46, 2},
      {"destination zone (2+)", 48, 2}, {"origin point", 50, 4},
      {"destination point", 52, 0},     {"message type", 58, 2},
      {"message origin node", 60, 31},  {"message destination node", 62, 99},
      {"message origin net", 64, 250},  {"message destination net", 66, 251},
      {"attribute", 68, 0x0101},        {"cost", 70, 3},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(wordAt(bytes, f.offset), f.value);
  }
  // The explicit lengths matter here and below: a string built from the bare literal would stop at
  // its first NUL.
  EXPECT_EQ(bytes.substr(26, 8), std::string("secret\0\0", 8));
  EXPECT_EQ(bytes.substr(72, 20), std::string("22 Dec 26  09:05:00\0", 20));
  // Fourteen letters and the NUL, directly behind the date: names are not padded to their field
  // size.
  EXPECT_EQ(bytes.substr(92, 15), std::string("Mara Lindqvist\0", 15));
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string("\0\0\0", 3)) << "text NUL, then the zero word";
}

// Each case departs from a good packet in one way and looks for part of the error, so that a
// refusal for another reason does not pass.
TEST(Packet, BrokenBytesAreNoPacket) {
  const std::string good = encodePacket(samplePacket());
  const std::size_t toName = 92;  // behind the 58-byte header, 14 fixed bytes and the date
  // Relies on encodePacket writing names and subjects of any length.
  auto withMessage = [](PackedMessage m) {
    Packet p = samplePacket();
    p.messages = {std::move(m)};
    return encodePacket(p);
  };
  PackedMessage longName = netmail();
  longName.toName = std::string(36, 't');
  PackedMessage longSubject = netmail();
  longSubject.subject = std::string(72, 's');
  std::string wrongPacketType = good;
  // Changes the low byte only; the high byte is 0, so the word reads as 3.
  wrongPacketType[18] = 3;
  std::string wrongMessageType = good;
  // The value must be neither 2 nor 0, since 0 would read as the regular end of the packet.
  wrongMessageType[58] = 1;

  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // The cuts follow the layout: 57 is one byte short of a header, 80 falls inside the date, and
  // toName + 4 leaves "Mara" without a NUL. The last three bytes are the text's NUL and the zero
  // word, so dropping four leaves the text unended, while dropping two leaves a complete message
  // with no end behind it.
  const std::vector<Case> cases = {
      {"nothing", "", "shorter than a packet header"},
      {"a header cut short", good.substr(0, 57), "shorter than a packet header"},
      {"packet type 3", wrongPacketType, "packet type 3"},
      {"a header and no end", good.substr(0, 58), "cut short in the message type"},
      {"message type 1", wrongMessageType, "message type 1"},
      {"cut in the date", good.substr(0, 80), "cut short in the date"},
      {"cut in the to name", good.substr(0, toName + 4), "no NUL ends the to name"},
      {"a to name of 36 characters", withMessage(longName), "to name is longer than 35"},
      {"a subject of 72 characters", withMessage(longSubject), "subject is longer than 71"},
      {"cut in the text", good.substr(0, good.size() - 4), "no NUL ends the text"},
      {"no zero word at the end", good.substr(0, good.size() - 2), "cut short in the message type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const roundtrip::PacketParse parse = parsePacket(c.bytes);
    EXPECT_FALSE(parse.packet);
    EXPECT_NE(parse.error.find(c.error), std::string::npos) << parse.error;
  }
}

// Checks the reader against bytes that encodePacket had no part in. Without the crashwrite program
// the test is skipped, not failed.
TEST(Packet, ReadsAPacketOfTheTossersOwnWriter) {
  const auto crashwrite = roundtrip::findOnPath("crashwrite");
  if (!crashwrite) GTEST_SKIP() << "crashwrite is not on PATH (Debian package crashmail); nothing to compare with";
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir / "text.txt", "First line\nSecond line\n");
  const testsupport::ProgramResult r = testsupport::runProgram(
      {crashwrite->string(),
       {"DIR", dir.path().string(), "FROMNAME", "Per Olofsson", "FROMADDR", "2:250/31", "TONAME", "Mara Lindqvist",
        "TOADDR", "2:251/99", "SUBJECT", "Written elsewhere", "TEXT", (dir / "text.txt").string(), "NOMSGID"},
       dir.path(),
       {}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The packet is found by its extension, as the directory also holds the text file.
  std::vector<std::filesystem::path> packets;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().extension() == ".pkt") packets.push_back(e.path());
  // Has to stop the test on failure, since packets[0] is used next.
  ASSERT_EQ(packets.size(), 1u);
  const roundtrip::PacketParse parse = parsePacket(testsupport::readFile(packets[0]));
  ASSERT_TRUE(parse.packet) << parse.error;
  const Packet& p = *parse.packet;
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(p.orig, (roundtrip::FidoAddress{2, 250, 31, 0}));
  EXPECT_EQ(p.dest, (roundtrip::FidoAddress{2, 251, 99, 0}));
  ASSERT_EQ(p.messages.size(), 1u);
  const PackedMessage& m = p.messages[0];
  EXPECT_EQ(m.fromName, "Per Olofsson");
  EXPECT_EQ(m.toName, "Mara Lindqvist");
  EXPECT_EQ(m.subject, "Written elsewhere");
  EXPECT_EQ((std::vector<int>{m.origNet, m.origNode, m.destNet, m.destNode}), (std::vector<int>{250, 31, 251, 99}));
  const std::vector<std::string> lines = roundtrip::textLines(m.text);
  // Looks for each line among all of them, so other lines in the text do not fail the test.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "First line"), lines.end()) << m.text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Second line"), lines.end()) << m.text;
}

}  // namespace
