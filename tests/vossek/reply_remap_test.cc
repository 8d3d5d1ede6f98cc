/*
 * Runs the reply rules on messages held in memory and compares the header and text they leave with
 * expected values. A table row supplies the origin, attributes and text; the test keeps a copy of
 * the header, lets the rule change header and text in place, and compares the header with that
 * copy as altered by withFromAndOrigin, so an unexpected change elsewhere in it shows too.
 * remapReplyFrom is tried alone first, then remapReply, which picks between leaving, remapping and
 * wrapping a message. The last test feeds remapReply its own result. The small string builders
 * serve inputs and expected texts alike, so a change to one of them moves both sides of a
 * comparison.
 */
#include "vossek/reply_remap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gatecommon/format/ascii.h"
#include "support/test_support.h"
#include "vossek/settings.h"

namespace {

using testsupport::HeaderFields;
using testsupport::makeHeader;

// Primary 2:5/7, second address 2:9/11.
gate::AkaList ourAddresses() {
  // The order matters: the tests expect a remapped origin of 5/7, the first entry, even when the
  // message came from 9/11.
  return {gate::AkaAddress{2, 5, 7, 0, "fidonet"}, gate::AkaAddress{2, 9, 11, 0, std::nullopt}};
}

// Attribute bits that the rules must carry through untouched.
constexpr std::uint16_t someBits = gate::attribute::local | gate::attribute::crash | gate::attribute::killSent;

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

// A line of 81 characters that wrapLines breaks at its blank.
const std::string longLine = repeated(70, 'x') + " " + repeated(10, 'y') + "\r\n";
// The wrap replaces the blank by a bare carriage return, so the text keeps its length: 70 + 1 + 10
// characters and the CR LF make 83 bytes before and after.
const std::string longLineWrapped = repeated(70, 'x') + "\r" + repeated(10, 'y') + "\r\n";

// The escape is octal because it ends after three digits. Written as \x01 it would swallow the F
// of FMPT, which is a hexadecimal digit.
std::string fmptLine(const std::string& address) { return "\001FMPT " + address + "\r\n"; }
// The reply kludges at the top of the text: the gateway is Uucp at the
// primary address.
std::string replyKludges(const std::string& address) {
  // REPLYADDR comes before REPLYTO. The hexadecimal escape works here since R is no hexadecimal
  // digit and ends it.
  return "\x01REPLYADDR " + address + "\r\n\x01REPLYTO 2:5/7 Uucp\r\n";
}

// The header as a rule should leave it: the From name and origin as given,
// every other field as it was read.
gate::MessageHeader withFromAndOrigin(gate::MessageHeader header, const std::optional<std::string>& from,
                                      bool toPrimary) {
  // The header came in by value, so the caller's copy stays as it was read and can serve for
  // further comparisons. Name and origin are set independently of each other.
  if (from) gate::setFieldText(header.fromUserName, *from);
  if (toPrimary) {
    header.origNet = 5;
    header.origNode = 7;
  }
  return header;
}

// One input text for remapReplyFrom with the name and text it must leave. A missing `from` also
// stands for an origin that stays where it was.
struct ReplyFromCase {
  const char* what;
  std::string text;
  std::optional<std::string> from;  // the new From name; none: nothing changes
  std::string resultText;
};

TEST(RemapReplyFrom, TakesTheAddressOfTheFirstFromLine) {
  // The sizes sit on both sides of the limit for the From name: 20 + 1 + 10 + 4 = 35 characters
  // fit, 21 + 1 + 10 + 4 = 36 do not. The third is far beyond it with 180 + 1 + 15 + 4 = 200.
  // Mixed letter case in the first two shows that the result is lowered.
  const std::string address35 = repeated(20, 'A') + "@" + repeated(10, 'b') + ".org";
  const std::string address36 = repeated(21, 'a') + "@" + repeated(10, 'B') + ".org";
  const std::string address200 = repeated(180, 'c') + "@" + repeated(15, 'd') + ".net";
  ASSERT_EQ(address35.size(), 35u);
  ASSERT_EQ(address36.size(), 36u);
  // One control byte, "FMPT " with five, 36 for the address and two for the line end make 44.
  ASSERT_EQ(fmptLine(gate::lowerAscii(address36)).size(), 44u);

  // An address that fits goes into the name and leaves the text alone. A longer one puts Uucp
  // there and adds the kludges on top and FMPT at the end, each only if the text lacks it: the row
  // that already holds REPLYTO and FMPT gains just REPLYADDR. The From: lines themselves keep
  // their spelling in every row.
  const std::vector<ReplyFromCase> cases = {
      {"address lowered into the From name", "From: Jo.Writer@Example.ORG (Jo)\r\nHello\r\n", "jo.writer@example.org",
       "From: Jo.Writer@Example.ORG (Jo)\r\nHello\r\n"},
      {"35 characters still fit", "From: " + address35 + "\r\n", gate::lowerAscii(address35),
       "From: " + address35 + "\r\n"},
      {"36 characters: Uucp and an FMPT line as the last line", "From: " + address36 + "\r\nbody\r\n", "Uucp",
       replyKludges(gate::lowerAscii(address36)) + "From: " + address36 + "\r\nbody\r\n" +
           fmptLine(gate::lowerAscii(address36))},
      {"a very long address goes whole into FMPT", "From: " + address200 + "\r\n", "Uucp",
       replyKludges(address200) + "From: " + address200 + "\r\n" + fmptLine(address200)},
      {"lines the text already holds are not added again",
       "\x01REPLYTO 2:5/7 Uucp\r\nFrom: " + address200 + "\r\n" + fmptLine(address200), "Uucp",
       "\x01REPLYADDR " + address200 + "\r\n\x01REPLYTO 2:5/7 Uucp\r\nFrom: " + address200 + "\r\n" +
           fmptLine(address200)},
      {"no blank behind the colon", "From:jo@b.c\r\n", "jo@b.c", "From:jo@b.c\r\n"},
      {"a name first: the address in angle brackets", "From: Jo Writer <Jo@Example.ORG>\r\n", "jo@example.org",
       "From: Jo Writer <Jo@Example.ORG>\r\n"},
      {"an empty From: line takes the next line's word", "From:\r\n\r\n  next@line.org more\r\n", "next@line.org",
       "From:\r\n\r\n  next@line.org more\r\n"},
      {"From: inside a line counts", "> said From: q@b.c\r\n", "q@b.c", "> said From: q@b.c\r\n"},
      {"the first of two From: lines decides", "From: first@a.b\r\nFrom: second@a.b\r\n", "first@a.b",
       "From: first@a.b\r\nFrom: second@a.b\r\n"},
      {"lower and upper case do not count", "from: low@a.b\r\nFROM: up@a.b\r\n", std::nullopt,
       "from: low@a.b\r\nFROM: up@a.b\r\n"},
      {"no From: at all", "Just a note\r\n", std::nullopt, "Just a note\r\n"},
      {"From: with only white space behind it", "text\r\nFrom: \r\n", std::nullopt, "text\r\nFrom: \r\n"},
  };
  for (const ReplyFromCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Origin at the second address: a remap moves it to the primary one.
    const gate::MessageHeader before = makeHeader(HeaderFields{.origNet = 9, .origNode = 11, .attribute = someBits});
    // The rule works on this copy; `before` stays untouched as the base of the expected header.
    gate::MessageHeader header = before;
    gate::MessageText text(c.text);
    vossek::remapReplyFrom(header, text, ourAddresses());
    // "Some One" is the name makeHeader gives when none is asked for, so it stands for an
    // unchanged field.
    EXPECT_EQ(gate::fieldText(header.fromUserName), c.from.value_or("Some One"));
    EXPECT_EQ(text, c.resultText);
    // Name and origin move together here: the origin becomes 5/7 exactly in the rows where an
    // address was found.
    EXPECT_TRUE(header == withFromAndOrigin(before, c.from, c.from.has_value()))
        << "a field other than the From name and origin changed, or the origin is not 5/7";
  }
}

// One message with the settings it is processed under. `written` is the expected return value of
// remapReply, which is true even for a message whose content stays the same.
struct ReplyCase {
  const char* what;
  gate::AkaList akaList;
  std::optional<std::string> newsgroup;
  std::int16_t origNet, origNode;
  std::uint16_t attribute;
  std::string text;
  bool written;
  std::optional<std::string> from;  // the new From name; none: unchanged
  bool toPrimary;                   // the origin becomes 5/7
  std::string resultText;
};

TEST(RemapReply, RemapsOwnMessagesAndWrapsTheRest) {
  // 30 + 1 + 9 + 4 = 44 characters, too long for the From name, so this address needs the kludges
  // and the FMPT line.
  const std::string longAddress = repeated(30, 'l') + "@" + repeated(9, 'm') + ".com";
  // Holds both a usable From: line and a line to wrap, so the outcome shows which rule was
  // applied: a new name means remapped, a carriage return in place of the blank means wrapped.
  const std::string withFrom = "From: Jo@Example.ORG\r\n" + longLine;

  // The rows follow the order of the decisions. Sent mail is left alone whatever its origin; mail
  // from one of our addresses is remapped and keeps its long lines; the rest is only wrapped. Net
  // and node must match within one address: 5/11 mixes the net of the first with the node of the
  // second and counts as foreign. A newsgroup takes the place of the address in the From name, yet
  // the kludges and FMPT still carry a long address, and REPLYTO still says Uucp.
  const std::vector<ReplyCase> cases = {
      {"sent from our address: left alone", ourAddresses(), std::nullopt, 5, 7, gate::attribute::sent | someBits,
       withFrom, false, std::nullopt, false, withFrom},
      {"sent from elsewhere: not even wrapped", ourAddresses(), "news.group", 1, 1, gate::attribute::sent, longLine,
       false, std::nullopt, false, longLine},
      {"own primary address: remapped, never wrapped", ourAddresses(), std::nullopt, 5, 7, someBits, withFrom, true,
       "jo@example.org", true, withFrom},
      {"own second address: origin becomes the primary", ourAddresses(), std::nullopt, 9, 11, someBits, withFrom, true,
       "jo@example.org", true, withFrom},
      {"own address without From: written unchanged", ourAddresses(), std::nullopt, 9, 11, someBits, longLine, true,
       std::nullopt, false, longLine},
      {"the newsgroup replaces the address", ourAddresses(), "comp.misc", 9, 11, someBits, withFrom, true, "comp.misc",
       true, withFrom},
      {"the newsgroup applies without From: too", ourAddresses(), "comp.misc", 9, 11, someBits, "Just a note\r\n", true,
       "comp.misc", true, "Just a note\r\n"},
      {"the newsgroup keeps the FMPT line of a long address", ourAddresses(), "comp.misc", 5, 7, someBits,
       "From: " + longAddress + "\r\n", true, "comp.misc", true,
       replyKludges(longAddress) + "From: " + longAddress + "\r\n" + fmptLine(longAddress)},
      {"net of ours with another node is foreign", ourAddresses(), std::nullopt, 5, 11, someBits, withFrom, true,
       std::nullopt, false, "From: Jo@Example.ORG\r\n" + longLineWrapped},
      {"foreign origin: wrapped only, newsgroup ignored", ourAddresses(), "comp.misc", 1, 1, someBits, withFrom, true,
       std::nullopt, false, "From: Jo@Example.ORG\r\n" + longLineWrapped},
      {"no addresses configured: everything is wrapped",
       {},
       "comp.misc",
       5,
       7,
       someBits,
       withFrom,
       true,
       std::nullopt,
       false,
       "From: Jo@Example.ORG\r\n" + longLineWrapped},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const gate::MessageHeader before =
        makeHeader(HeaderFields{.origNet = c.origNet, .origNode = c.origNode, .attribute = c.attribute});
    gate::MessageHeader header = before;
    gate::MessageText text(c.text);
    // The settings are built per row because the address list and the newsgroup vary; an empty
    // list makes even 5/7 foreign.
    const vossek::VossekSettings settings{c.akaList, c.newsgroup};
    EXPECT_EQ(vossek::remapReply(header, text, settings), c.written);
    EXPECT_EQ(gate::fieldText(header.fromUserName), c.from.value_or("Some One"));
    EXPECT_EQ(text, c.resultText);
    // Unlike in the test above, `toPrimary` is given on its own. For a message from 5/7 it makes
    // no difference, as the origin is already the primary address.
    EXPECT_TRUE(header == withFromAndOrigin(before, c.from, c.toPrimary))
        << "origin " << header.origNet << "/" << header.origNode;
  }
}

// Own and foreign posts, short and long addresses, with and without a
// newsgroup name: a second run over the result changes nothing.
TEST(RemapReply, ASecondRunOverTheResultChangesNothing) {
  // 24 + 12 = 36 characters, one more than the From name holds, and below it 188 + 12 = 200.
  const std::string address36 = repeated(24, 'a') + "@example.org";
  const std::string address200 = repeated(188, 'c') + "@example.org";
  struct Kind {
    const char* what;
    std::int16_t origNet, origNode;
    std::uint16_t attribute;
    std::string text;
  };
  // The kinds cover the ways a first run can leave a message: name replaced, lines added, lines
  // wrapped, or nothing done. A post from 9/11 that was remapped carries 5/7 afterwards, which is
  // ours again, so the second run goes through the remap once more and has to find its own FMPT
  // and kludge lines.
  const std::vector<Kind> kinds = {
      {"own post, short address", 9, 11, someBits, "From: Jo@Example.ORG\r\n" + longLine},
      {"own post, RFC 822 form", 5, 7, 0, "From: Jo <jo@example.org>\r\nHi\r\n"},
      {"own post, 36 characters", 9, 11, someBits, "From: " + address36 + "\r\nHi\r\n"},
      {"own post, 200 characters", 5, 7, 0, "From: " + address200 + "\r\n"},
      {"own post without From:", 5, 7, 0, "Just a note\r\n" + longLine},
      {"foreign post with long lines", 1, 1, 0, "From: Jo@Example.ORG\r\n" + longLine + longLine},
      {"sent", 5, 7, gate::attribute::sent, "From: " + address36 + "\r\n"},
  };
  // The newsgroup pass matters for the second run because the From name then differs from the
  // address that the text still holds.
  for (const std::optional<std::string>& newsgroup :
       {std::optional<std::string>(), std::optional<std::string>("comp.misc")}) {
    const vossek::VossekSettings settings{ourAddresses(), newsgroup};
    for (const Kind& k : kinds) {
      SCOPED_TRACE(testing::Message() << k.what << (newsgroup ? ", with a newsgroup" : ""));
      gate::MessageHeader header =
          makeHeader(HeaderFields{.origNet = k.origNet, .origNode = k.origNode, .attribute = k.attribute});
      gate::MessageText text(k.text);
      vossek::remapReply(header, text, settings);
      const gate::MessageHeader first = header;
      // Copied into a string of its own, since the second call works on the same text object.
      const std::string firstText(text.view());
      vossek::remapReply(header, text, settings);
      EXPECT_EQ(header, first);
      EXPECT_EQ(text, firstText);
    }
  }
}

}  // namespace
