#include "zandrel/rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "gatecommon/files/message_base.h"
#include "gatecommon/format/ascii.h"
#include "support/test_support.h"

namespace {

namespace bit = gate::attribute;
using testsupport::HeaderFields;
using zandrel::RemapLine;

const std::string via = testsupport::zandrelVia + " mygate 2:250/12 09:05 3/7\r\n";

zandrel::ZandrelSettings settings(zandrel::RunOptions options = {}) {
  zandrel::ZandrelSettings s;
  s.config.uname = "mygate";
  s.config.akaList = {{2, 250, 12, 0, "fidonet"}, {2, 251, 7, 0, std::nullopt}};
  s.options = options;
  s.runStamp = "09:05 3/7";
  return s;
}

// A message the gateway delivered: from Uucp, origin one of our addresses.
HeaderFields inbound(std::uint16_t attribute = bit::crash | bit::killSent) {
  return {"UUCP", "Sysop", 251, 7, 250, 12, attribute};
}

// A FidoNet user's message to our gateway.
HeaderFields outbound(std::string to, std::uint16_t attribute = bit::inTransit) {
  return {"Jo Sysop", std::move(to), 250, 30, 251, 7, attribute};
}

struct Result {
  gate::MessageHeader header;
  gate::MessageText text;
  zandrel::RemapOutcome outcome;
};

Result remap(const HeaderFields& fields, std::string_view text, const zandrel::ZandrelSettings& s = settings()) {
  Result r{testsupport::makeHeader(fields), gate::MessageText(text), {}};
  r.outcome = zandrel::remapMessage(r.header, r.text, s);
  return r;
}

TEST(InboundRule, TakesTheSendersAddressFromTheFromLine) {
  const Result r = remap(inbound(), "From: Jo@Example.ORG\r\nHello\r\n");
  gate::MessageHeader expected = testsupport::makeHeader(inbound());
  gate::setFieldText(expected.fromUserName, "jo@example.org");
  expected.origNet = 250;
  expected.origNode = 12;
  expected.attribute = bit::local | bit::inTransit;  // Crash and KillSent cleared
  EXPECT_EQ(r.header, expected);
  EXPECT_EQ(r.text, "From: Jo@Example.ORG\r\nHello\r\n" + via);
  EXPECT_TRUE(r.outcome.rewrite);
  EXPECT_EQ(r.outcome.lines, (zandrel::RemapLines{{zandrel::inboundArrow, 250, 12, "Sysop", "jo@example.org"}}));
}

TEST(InboundRule, LeavesTheDestinationTheOtherBitsAndTheLinesAsTheyAre) {
  // Mail the gateway passes on to another system, with bits no rule knows
  // of and a line with a blank before column 79: inbound text is never
  // wrapped, and the remap line names the destination.
  const std::string longLine = std::string(69, 'w') + ' ' + std::string(9, 'z') + "\r\n";
  const Result r =
      remap({"Uucp", "Sysop", 251, 7, 1, 1, bit::crash | bit::killSent | 0x8001}, "From: a@b.c\r\n" + longLine);
  EXPECT_EQ(r.header.destNet, 1);
  EXPECT_EQ(r.header.destNode, 1);
  EXPECT_EQ(r.header.attribute, bit::local | bit::inTransit | 0x8001);
  EXPECT_EQ(r.text, "From: a@b.c\r\n" + longLine + via);
  EXPECT_EQ(r.outcome.lines, (zandrel::RemapLines{{zandrel::inboundArrow, 1, 1, "Sysop", "a@b.c"}}));
}

TEST(InboundRule, AnAddressTooLongForTheFromNameIsMarked) {
  const std::string fits = std::string(23, 'a') + "@example.org";  // 35
  const std::string tooLong = "b" + fits;                          // 36
  Result r = remap(inbound(), "From: " + fits + "\r\n");
  EXPECT_EQ(gate::fieldText(r.header.fromUserName), fits);
  EXPECT_FALSE(r.header.attribute & bit::addressTooLong);

  r = remap(inbound(), "From: " + tooLong + "\r\n");
  EXPECT_EQ(gate::fieldText(r.header.fromUserName), "UUCP");
  EXPECT_TRUE(r.header.attribute & bit::addressTooLong);
  EXPECT_EQ(r.header.origNode, 12);
  EXPECT_EQ(r.text, "\x01REPLYADDR " + tooLong + "\r\n\x01REPLYTO 2:250/12 Usenet\r\nFrom: " + tooLong + "\r\n" + via);
  ASSERT_EQ(r.outcome.lines.size(), 1u);
  EXPECT_EQ(r.outcome.lines[0].target, tooLong);
  // Marked, it is not taken again, inbound or outbound.
  const Result again = remap({"Uucp", "Sysop", 250, 12, 250, 12, r.header.attribute}, r.text);
  EXPECT_FALSE(again.outcome.rewrite);
}

// An address too long for the From name: the reply kludges tell an editor
// to write to the gate name at the primary address, with the address in a
// "To:" line. With -s the XFM line and its empty line stay first, the
// kludges behind them.
TEST(InboundRule, ALongAddressGetsTheReplyKludgesAtTheTop) {
  const std::string address36 = std::string(24, 'a') + "@example.org";
  const std::string address200 = std::string(188, 'c') + "@example.org";
  ASSERT_EQ(address36.size(), 36u);
  ASSERT_EQ(address200.size(), 200u);
  const std::string xfm = "\x01XFM 2:250/12@FIDONET\r\n\r\n";
  for (const std::string& address : {address36, address200}) {
    SCOPED_TRACE(address.size());
    const std::string kludges = "\x01REPLYADDR " + address + "\r\n\x01REPLYTO 2:250/12 Usenet\r\n";
    const std::string text = "\x01INTL 2:250/12 2:251/7\rFrom: " + gate::upperAscii(address) + "\r\nHi\r\n";
    const std::string remapped = "\x01INTL 2:250/12 2:250/12\rFrom: " + gate::upperAscii(address) + "\r\nHi\r\n";
    EXPECT_EQ(remap(inbound(), text).text, kludges + remapped + via);
    EXPECT_EQ(remap(inbound(), text, settings({.seamailKludge = true})).text, xfm + kludges + remapped + via);
  }
  // The gate name of the configuration; a line the text holds already is
  // not put in again.
  zandrel::ZandrelSettings gate = settings();
  gate.config.gatename = "Uucp";
  EXPECT_EQ(remap(inbound(), "\x01REPLYTO 2:250/12 Uucp\rFrom: " + address36 + "\r\n", gate).text,
            "\x01REPLYADDR " + address36 + "\r\n\x01REPLYTO 2:250/12 Uucp\rFrom: " + address36 + "\r\n" + via);
  // An address that fits gets none.
  EXPECT_EQ(remap(inbound(), "From: jo@example.org\r\n").text, "From: jo@example.org\r\n" + via);
}

TEST(InboundRule, WithoutAnAddressOnlyTheAttributesChange) {
  const Result r = remap(inbound(), "no sender line\r\n");
  gate::MessageHeader expected = testsupport::makeHeader(inbound());
  expected.attribute = bit::local | bit::inTransit;
  EXPECT_EQ(r.header, expected);
  EXPECT_EQ(r.text, "no sender line\r\n");
  EXPECT_TRUE(r.outcome.rewrite);
  EXPECT_TRUE(r.outcome.lines.empty());
  // The XFM line of -s goes in all the same.
  const Result seamail = remap(inbound(), "no sender line\r\n", settings({.seamailKludge = true}));
  EXPECT_EQ(seamail.header, expected);
  EXPECT_EQ(seamail.text, "\x01XFM 2:250/12@FIDONET\r\n\r\nno sender line\r\n");
  EXPECT_TRUE(seamail.outcome.lines.empty());
}

TEST(InboundRule, SeamailKludgeAndClearLocal) {
  const Result r = remap(inbound(), "From: a@b.c\r\n", settings({.clearLocal = true, .seamailKludge = true}));
  EXPECT_EQ(r.text, "\x01XFM 2:250/12@FIDONET\r\n\r\nFrom: a@b.c\r\n" + via);
  EXPECT_EQ(r.header.attribute, bit::inTransit);
}

TEST(InboundRule, AppliesOnlyToUnsentGatewayMailAtOurAddresses) {
  const std::string text = "From: a@b.c\r\n";
  const std::vector<std::pair<const char*, HeaderFields>> notTaken = {
      {"sent", inbound(bit::sent)},
      {"address too long", inbound(bit::addressTooLong)},
      {"from someone else", {"Uucpx", "Sysop", 251, 7, 250, 12, 0}},
      {"origin not ours", {"Uucp", "Sysop", 251, 8, 250, 12, 0}},
  };
  for (const auto& [what, fields] : notTaken) {
    SCOPED_TRACE(what);
    const Result r = remap(fields, text);
    EXPECT_FALSE(r.outcome.rewrite);
    EXPECT_EQ(r.header, testsupport::makeHeader(fields));
    EXPECT_EQ(r.text, text);
  }
  EXPECT_FALSE(remap(inbound(), text, settings({.mapInbound = false})).outcome.rewrite);
  zandrel::ZandrelSettings noAkas = settings();
  noAkas.config.akaList = gate::AkaList();  // as a configuration without aka lines leaves it
  EXPECT_FALSE(remap(inbound(), text, noAkas).outcome.rewrite);
}

TEST(OutboundAddressRule, MovesTheAddressIntoAToLine) {
  for (const char* address : {"Jo.User@Example.org", "host!jo"}) {
    SCOPED_TRACE(address);
    const Result r = remap(outbound(address, bit::inTransit | bit::crash | bit::killSent), "Hello\r\n");
    gate::MessageHeader expected =
        testsupport::makeHeader(outbound(address, bit::inTransit | bit::crash | bit::killSent));
    gate::setFieldText(expected.toUserName, "Usenet");
    expected.destNet = 250;
    expected.destNode = 12;
    expected.attribute = bit::local | bit::inTransit | bit::crash;  // KillSent cleared
    EXPECT_EQ(r.header, expected);
    EXPECT_EQ(r.text, std::string("To: ") + address + "\r\nHello\r\n" + via);
    EXPECT_EQ(r.outcome.lines, (zandrel::RemapLines{{zandrel::outboundArrow, 250, 30, "Jo Sysop", address}}));
  }
}

TEST(OutboundAddressRule, WrapsTheTextWithTheAddedLines) {
  zandrel::ZandrelSettings s = settings();
  s.config.uname = "a long system name that takes the via line past column 78";
  const Result r = remap(outbound("jo@example.org"), std::string(60, 'w') + " " + std::string(30, 'w') + "\r\n", s);
  EXPECT_EQ(r.text, "To: jo@example.org\r\n" + std::string(60, 'w') + "\r" + std::string(30, 'w') + "\r\n" +
                        testsupport::zandrelVia +
                        " a long system name that takes the via line past column 78\r2:250/12 09:05 3/7\r\n");
}

// A tosser routes by the INTL line and the point lines: after a remap they
// name the place the header now names.
struct RoutingCase {
  const char* what;
  HeaderFields fields;
  std::string text;
  std::string expected;  // the text before the rule's own added lines
};

TEST(Rules, INTLAndPointLinesAgreeWithTheReaddressedHeader) {
  const std::vector<RoutingCase> cases = {
      {"rule 2 from the second address: destination and TOPT", outbound("jo@example.org"),
       "\x01INTL 2:251/7 2:250/30\r\x01TOPT 4\r\001FMPT 9\rHi\r\n",
       "To: jo@example.org\r\n\x01INTL 2:250/12 2:250/30\r\x01TOPT 0\r\001FMPT 9\rHi\r\n"},
      {"rule 3, CR LF lines", outbound("Uucp"), "\x01INTL 2:251/7 2:250/30\r\nTo: jo@example.org\r\n",
       "\x01INTL 2:250/12 2:250/30\r\nTo: jo@example.org\r\n"},
      {"rule 1: origin and FMPT",
       {"Uucp", "Sysop", 251, 7, 250, 31, 0},
       "\x01INTL 2:250/31 2:251/7\r\001FMPT 2\r\x01TOPT 6\rFrom: a@b.c\r\n",
       "\x01INTL 2:250/31 2:250/12\r\001FMPT 0\r\x01TOPT 6\rFrom: a@b.c\r\n"},
      {"rule 1 without an address readdresses nothing",
       {"Uucp", "Sysop", 251, 7, 250, 31, 0},
       "\x01INTL 2:250/31 2:251/7\rno sender\r\n",
       "\x01INTL 2:250/31 2:251/7\rno sender\r\n"},
      {"no such lines: none added", outbound("jo@example.org"), "Hi\r\n", "To: jo@example.org\r\nHi\r\n"},
      {"only lines that begin with the kludge", outbound("Uucp"),
       "> \x01INTL 2:251/7 2:250/30\r\n\x01INTLX 1:1/1 1:1/1\r\nINTL 1:1/1 1:1/1\r\n",
       "> \x01INTL 2:251/7 2:250/30\r\n\x01INTLX 1:1/1 1:1/1\r\nINTL 1:1/1 1:1/1\r\n"},
      {"an INTL line short of its origin",
       {"Uucp", "Sysop", 251, 7, 250, 31, 0},
       "\x01INTL 2:250/31\rFrom: a@b.c\r\n",
       "\x01INTL 2:250/31\rFrom: a@b.c\r\n"},
      {"extra blanks and words kept", outbound("Uucp"), "\x01INTL  2:251/7   2:250/30 x\r\n",
       "\x01INTL  2:250/12   2:250/30 x\r\n"},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = remap(c.fields, c.text);
    ASSERT_TRUE(r.outcome.rewrite);
    const std::string added = r.outcome.lines.empty() ? "" : via;
    EXPECT_EQ(r.text, c.expected + added);
  }
  // A primary address with a point names it in TOPT and FMPT.
  zandrel::ZandrelSettings pointed = settings();
  pointed.config.akaList.front().point = 5;
  EXPECT_EQ(remap(outbound("Uucp"), "\x01TOPT 4\rHi\r\n", pointed).text, "\x01TOPT 5\rHi\r\n" + via);
  EXPECT_EQ(remap(inbound(), "\001FMPT 4\rFrom: a@b.c\r\n", pointed).text, "\001FMPT 5\rFrom: a@b.c\r\n" + via);
}

TEST(ToGatewayRule, ReaddressesMailForUucpToTheGateName) {
  const Result r = remap(outbound("uUcP"), "Hello\r\n");
  EXPECT_EQ(gate::fieldText(r.header.toUserName), "Usenet");
  EXPECT_EQ(r.header.destNet, 250);
  EXPECT_EQ(r.header.destNode, 12);
  EXPECT_EQ(r.header.attribute, bit::local | bit::inTransit);
  EXPECT_EQ(r.text, "Hello\r\n" + via);
  EXPECT_EQ(r.outcome.lines, (zandrel::RemapLines{{zandrel::outboundArrow, 250, 30, "Jo Sysop", "Usenet"}}));
}

TEST(OutboundRules, ReaddressToTheConfiguredGateName) {
  zandrel::ZandrelSettings s = settings();
  s.config.gatename = "Gate";
  for (const char* to : {"jo@example.org", "uucp"}) {
    SCOPED_TRACE(to);
    const Result r = remap(outbound(to), "Hello\r\n", s);
    EXPECT_EQ(gate::fieldText(r.header.toUserName), "Gate");
    ASSERT_EQ(r.outcome.lines.size(), 1u);
    EXPECT_EQ(r.outcome.lines[0].target, std::string(to) == "uucp" ? "Gate" : to);
  }
}

TEST(OutboundRules, ClearLocalHoldsForBothAndTheXfmLineIsForInboundMailOnly) {
  const zandrel::ZandrelSettings s = settings({.clearLocal = true, .seamailKludge = true});
  const Result address = remap(outbound("jo@example.org", bit::local), "Hello\r\n", s);
  EXPECT_EQ(address.header.attribute, bit::inTransit);
  EXPECT_EQ(address.text, "To: jo@example.org\r\nHello\r\n" + via);
  const Result gateway = remap(outbound("Uucp", bit::local), "Hello\r\n", s);
  EXPECT_EQ(gateway.header.attribute, bit::inTransit);
  EXPECT_EQ(gateway.text, "Hello\r\n" + via);
}

TEST(OutboundRules, LeaveAloneWhatIsNotAFidoNetUsersMailToTheGateway) {
  const std::vector<std::pair<const char*, HeaderFields>> notTaken = {
      {"from the gate name", {"USENET", "jo@example.org", 250, 30, 250, 12, 0}},
      {"from Uucp", {"uucp", "Uucp", 250, 30, 250, 12, 0}},
      {"from Uucp to an address", {"uUcP", "jo@example.org", 1, 1, 250, 12, 0}},
      {"sent", outbound("jo@example.org", bit::sent)},
      {"destination not ours", {"Jo", "jo@example.org", 250, 30, 250, 13, 0}},
      {"a local user", {"Jo", "Other User", 250, 30, 250, 12, 0}},
      {"a To name that only begins with Uucp", {"Jo", "Uucp Sysop", 250, 30, 250, 12, 0}},
  };
  for (const auto& [what, fields] : notTaken) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(remap(fields, "text\r\n").outcome.rewrite);
  }
  zandrel::ZandrelSettings named = settings();
  named.config.gatename = "Gate";
  EXPECT_FALSE(remap({"gATE", "jo@example.org", 250, 30, 250, 12, 0}, "t\r\n", named).outcome.rewrite)
      << "from the configured gate name, in another case";
  EXPECT_FALSE(remap(outbound("jo@example.org"), "t\r\n", settings({.mapOutbound = false})).outcome.rewrite);
  EXPECT_FALSE(remap(outbound("Uucp"), "t\r\n", settings({.mapOutbound = false})).outcome.rewrite);
}

TEST(OutboundRules, AGateNameOfUucpIsNotTakenByRule3AfterRule2) {
  zandrel::ZandrelSettings s = settings();
  s.config.gatename = "Uucp";
  const Result r = remap(outbound("jo@example.org"), "Hi\r\n", s);
  EXPECT_EQ(r.text, "To: jo@example.org\r\nHi\r\n" + via);
  EXPECT_EQ(gate::fieldText(r.header.toUserName), "Uucp");
  EXPECT_EQ(r.outcome.lines, (zandrel::RemapLines{{zandrel::outboundArrow, 250, 30, "Jo Sysop", "jo@example.org"}}));
  // A message to Uucp that was never readdressed is taken, as ever.
  const Result toUucp = remap(outbound("UUCP"), "Hi\r\n", s);
  EXPECT_EQ(toUucp.text, "Hi\r\n" + via);
  EXPECT_EQ(gate::fieldText(toUucp.header.toUserName), "Uucp");
  ASSERT_EQ(toUucp.outcome.lines.size(), 1u);
  // So is one at the primary address that only carries a Via line of
  // another system, or an older one of ours with more text behind it.
  const std::string& ours = testsupport::zandrelVia;
  for (const std::string& text : {"Hi\r\n" + ours + " othergate 2:250/12 09:05 3/7\r\n",
                                  "Hi\r\n" + ours + " mygate 2:250/12 09:05 3/7\r\nmore\r\n",
                                  "Hi\r\n" + ours + " mygate 2:251/7 09:05 3/7\r\n"}) {
    SCOPED_TRACE(text);
    const Result again = remap({"Jo Sysop", "Uucp", 250, 30, 250, 12, 0}, text, s);
    EXPECT_EQ(again.outcome.lines.size(), 1u);
  }
}

// Mail from the Internet to the gate name at the primary address, never
// readdressed before: rule 1 takes it, and on the record rule 1 left (a
// FidoNet sender now) rule 2 or 3 takes it too, as for any user's mail. The
// Via line rule 1 has just added is no record of an earlier readdress.
TEST(Rules, Rule1IsFollowedByRule2Or3InTheSamePass) {
  struct Case {
    const char* gatename;
    const char* to;
    bool toLine;  // rule 2, which moves the To name into a "To:" line
  };
  const std::string longLine = std::string(60, 'w') + " " + std::string(30, 'w') + "\r\n";
  const std::string wrapped = std::string(60, 'w') + "\r" + std::string(30, 'w') + "\r\n";
  for (const Case c : {Case{"Uucp", "Uucp", false}, Case{"gate@example.org", "gate@example.org", true},
                       Case{"gate!way", "gate!way", true}}) {
    SCOPED_TRACE(c.gatename);
    zandrel::ZandrelSettings s = settings();
    s.config.gatename = c.gatename;
    const Result r = remap({"Uucp", c.to, 251, 7, 250, 12, bit::crash},
                           "\x01INTL 2:250/12 2:251/7\rFrom: jo@example.org\r\n" + longLine, s);
    const std::string toLine = c.toLine ? std::string("To: ") + c.to + "\r\n" : "";
    EXPECT_EQ(r.text, toLine + "\x01INTL 2:250/12 2:250/12\rFrom: jo@example.org\r\n" + wrapped + via + via);
    EXPECT_EQ(r.outcome.lines,
              (zandrel::RemapLines{{zandrel::inboundArrow, 250, 12, c.to, "jo@example.org"},
                                   {zandrel::outboundArrow, 250, 12, "jo@example.org", c.toLine ? c.to : c.gatename}}));
    EXPECT_EQ(gate::fieldText(r.header.toUserName), c.gatename);
    EXPECT_EQ(r.header.destNet, 250);
    EXPECT_EQ(r.header.destNode, 12);
    EXPECT_EQ(r.header.attribute, bit::local | bit::inTransit);
  }
}

// A run knows what it readdressed by its Via line among the kludge lines at
// the text's end: also where a later program put its own Via line behind it.
TEST(Rules, OurViaLineBeforeAnotherProgramsStillMarksTheMessageReaddressed) {
  const std::string foreign = "\x01Via crashmail 2:250/12 @20240307.090512.UTC\r\n";
  zandrel::ZandrelSettings s = settings();
  s.config.gatename = "Uucp";
  for (const std::string& text : {"Hi\r\n" + via + foreign, "Hi\r\n" + via + foreign + "\x01PATH 250/12\r\n",
                                  "Hi\r" + via.substr(0, via.size() - 1) + foreign.substr(0, foreign.size() - 1)}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(remap({"Jo Sysop", "Uucp", 250, 30, 250, 12, bit::local | bit::inTransit}, text, s).outcome.rewrite);
    EXPECT_FALSE(remap({"Uucp", "Sysop", 250, 12, 250, 12, bit::local | bit::inTransit}, "From: UUCP\r\n" + text, s)
                     .outcome.rewrite);
  }
  // Plain text behind it: a quoted or pasted line, not this message's record.
  EXPECT_TRUE(
      remap({"Jo Sysop", "Uucp", 250, 30, 250, 12, 0}, "Hi\r\n" + via + foreign + "more\r\n", s).outcome.rewrite);
}

TEST(InboundRule, WithoutAnAddressTheXfmLineGoesInOnce) {
  // Also where reading the text back trims the line's end: an empty text,
  // and a domain that ends in white space.
  for (const std::string domain : {"fidonet", "fidonet\v"}) {
    zandrel::ZandrelSettings s = settings({.seamailKludge = true});
    s.config.akaList.front().domain = domain;
    for (const std::string text : {"Delivery report\r\n", "\r\n"}) {
      SCOPED_TRACE(testing::PrintToString(domain + " " + text));
      Result r = remap(inbound(), text, s);
      EXPECT_TRUE(r.text.starts_with("\x01XFM 2:250/12@" + gate::upperAscii(domain)));
      gate::trimText(r.text);
      const std::string written(r.text.view());
      const zandrel::RemapOutcome again = zandrel::remapMessage(r.header, r.text, s);
      EXPECT_EQ(r.text, written);
      EXPECT_TRUE(again.lines.empty());
    }
  }
}

// Each kind of message the rules look at, once remapped (or not), under
// every set of options and gate names: a second run over the result, as
// the file now holds it, changes nothing and logs nothing.
struct SecondRunKind {
  const char* what;
  HeaderFields fields;
  std::string text;
};

TEST(Rules, ASecondRunOverTheResultChangesNothing) {
  const std::string longAddress = std::string(30, 'l') + "@example.org";
  const std::vector<SecondRunKind> kinds = {
      {"inbound with an address", inbound(), "From: Jo@Example.ORG\r\nHello\r\n"},
      {"inbound, RFC 822 form", inbound(), "From: Jo User <jo@example.org>\r\nHello\r\n"},
      {"inbound with an address too long", inbound(), "From: " + longAddress + "\r\n"},
      {"inbound without an address", inbound(), "Delivery report\r\n"},
      {"inbound with an empty text", inbound(), "\r\n"},
      {"inbound with a blank text", inbound(), " \r\n"},
      {"inbound whose sender is uucp", inbound(), "From: UUCP\r\nbounce\r\n"},
      {"inbound from the second address with INTL and FMPT",
       {"Uucp", "Sysop", 251, 7, 251, 7, bit::crash},
       "\x01INTL 2:251/7 2:251/7\r\001FMPT 3\r\nFrom: a@b.c\r\n"},
      {"inbound to an address: rules 1 and 2 in one pass",
       {"Uucp", "jo@elsewhere.org", 250, 12, 250, 12, 0},
       "From: a@b.c\r\n"},
      {"inbound to Uucp at the primary: rules 1 and 3 with a gate name of Uucp",
       {"Uucp", "Uucp", 251, 7, 250, 12, 0},
       "From: a@b.c\r\n" + std::string(90, 'x') + "\r\n"},
      {"inbound to the gate name with '@' at the primary: rules 1 and 2",
       {"Uucp", "gate@example.org", 251, 7, 250, 12, 0},
       "From: a@b.c\r\n"},
      {"inbound to the gate name with '!' at the primary: rules 1 and 2",
       {"Uucp", "gate!way", 251, 7, 250, 12, 0},
       "From: a@b.c\r\n"},
      {"rule 2, Internet address", outbound("Jo@Example.org"), "Hello\r\n"},
      {"rule 2, bang path with INTL and TOPT", outbound("host!jo"),
       "\x01INTL 2:251/7 2:250/30\r\n\x01TOPT 4\r\n" + std::string(90, 'x') + "\r\n"},
      {"rule 2, long lines wrapped", outbound("jo@example.org"),
       std::string(60, 'w') + " " + std::string(30, 'w') + "\r\n"},
      {"rule 3", outbound("uucp"), "To: jo@example.org\r\n\r\nHello\r\n"},
      {"local mail", outbound("Other Sysop"), "Hello\r\n"},
      {"sent", outbound("jo@example.org", bit::sent), "Hello\r\n"},
  };
  std::vector<zandrel::RunOptions> optionSets;
  for (const bool in : {true, false})
    for (const bool out : {true, false})
      for (const bool l : {false, true})
        for (const bool s : {false, true})
          if (in || out)
            optionSets.push_back({.mapInbound = in, .mapOutbound = out, .clearLocal = l, .seamailKludge = s});
  for (const char* gatename : {"Usenet", "Uucp", "UUCP", "gate@example.org", "gate!way"}) {
    for (const std::string& uname : {std::string("mygate"), std::string(60, 'u')}) {
      for (const zandrel::RunOptions& options : optionSets) {
        zandrel::ZandrelSettings s = settings(options);
        s.config.gatename = gatename;
        s.config.uname = uname;
        for (const SecondRunKind& kind : kinds) {
          SCOPED_TRACE(testing::Message() << kind.what << ", gatename " << gatename << ", uname " << uname.size()
                                          << ", in " << options.mapInbound << " out " << options.mapOutbound << " l "
                                          << options.clearLocal << " s " << options.seamailKludge);
          Result first = remap(kind.fields, kind.text, s);
          // As the next run reads it back from the file, also after another
          // program added a Via line of its own.
          gate::trimText(first.text);
          for (const std::string_view added : {"", "\x01Via crashmail 2:250/12 @20240307.090512.UTC\r\n"}) {
            SCOPED_TRACE(added.empty() ? "as written" : "with another Via line behind");
            gate::MessageHeader header = first.header;
            gate::MessageText text = first.text;
            text.append(added);
            const std::string read(text.view());
            const zandrel::RemapOutcome second = zandrel::remapMessage(header, text, s);
            // Not written at all: the file keeps every byte, also the white
            // space that reading trimmed from the text's end.
            EXPECT_FALSE(second.rewrite);
            EXPECT_EQ(header, first.header);
            EXPECT_EQ(text, read);
            EXPECT_TRUE(second.lines.empty());
          }
          // At most one remap line per rule kind and message.
          EXPECT_LE(first.outcome.lines.size(), 2u);
        }
      }
    }
  }
}

}  // namespace

// The pass gives a message its text only when mayTake says a rule may take
// it: a message it rules out must be one no rule changes, whatever the
// text, for every combination of the header fields the rules look at; and
// it takes no more than the rules' header tests do.
// The To name is looked at eight bytes at a time: wherever the '@' and the
// first control byte stand, the one in front decides, and bytes next to
// them in value decide nothing.
TEST(ToInternetAddress, TheAtOrBangMustComeBeforeTheFirstControlByte) {
  const char marks[] = {'@', '!'};
  const char stops[] = {'\0', '\x01', '\x1f'};
  constexpr std::size_t none = gate::nameFieldSize;
  for (std::size_t at = 0; at < gate::nameFieldSize; ++at) {
    for (std::size_t stop = 0; stop <= none; ++stop) {
      if (stop == at) continue;
      gate::MessageHeader header;
      // Filler: blank, DEL and code-page bytes that differ from '@' or '!'
      // in the high bit only.
      for (std::size_t i = 0; i < gate::nameFieldSize; ++i) header.toUserName[i] = " \x7f\xc0\xa1 x"[i % 6];
      header.toUserName[at] = marks[at % 2];
      if (stop != none) header.toUserName[stop] = stops[stop % 3];
      EXPECT_EQ(zandrel::isToInternetAddress(header), at < stop) << "mark at " << at << ", stop at " << stop;
    }
  }
}

TEST(MayTake, RulesOutOnlyWhatNoRuleTakes) {
  const std::vector<std::string> names = {"Uucp",     "uucp",           "Usenet",  "mygate",
                                          "Jo Sysop", "jo@example.org", "host!jo", "jo\x01@x.org"};
  const std::vector<std::pair<int, int>> places = {{250, 12}, {251, 7}, {250, 30}};
  const std::vector<std::uint16_t> attributes = {0, bit::sent, bit::addressTooLong, bit::local | bit::inTransit};
  const std::vector<std::string> texts = {"From: a@b.c\r\nHi\r\n", "To: jo@x.org\r\n\r\nHi\r\n", "Hi\r\n" + via, ""};
  std::vector<zandrel::ZandrelSettings> options = {settings(), settings({.mapInbound = false}),
                                                   settings({.mapOutbound = false}),
                                                   settings({.clearLocal = true, .seamailKludge = true})};
  options.push_back(settings());
  options.back().config.gatename = "Uucp";
  int ruledOut = 0;
  for (const auto& s : options)
    for (const std::string& from : names)
      for (const std::string& to : names)
        for (const auto& [origNet, origNode] : places)
          for (const auto& [destNet, destNode] : places)
            for (const std::uint16_t attribute : attributes) {
              const HeaderFields fields{from,
                                        to,
                                        static_cast<std::int16_t>(origNet),
                                        static_cast<std::int16_t>(origNode),
                                        static_cast<std::int16_t>(destNet),
                                        static_cast<std::int16_t>(destNode),
                                        attribute};
              const gate::MessageHeader header = testsupport::makeHeader(fields);
              // No more either: the header test in one look is the rules' own
              // tests on a text with no earlier readdress.
              const zandrel::OwnTexts own = zandrel::formOwnTexts(s);
              const zandrel::EarlierRuns none({}, own);
              ASSERT_EQ(zandrel::mayTake(header, s), zandrel::inboundRule(header, none, s) ||
                                                         zandrel::outboundAddressRule(header, none, s) ||
                                                         zandrel::toGatewayRule(header, none, s))
                  << from << " -> " << to << ", attribute " << attribute;
              if (zandrel::mayTake(header, s)) continue;
              ++ruledOut;
              for (const std::string& text : texts) {
                const Result r = remap(fields, text, s);
                ASSERT_FALSE(r.outcome.rewrite) << from << " -> " << to << ": " << text;
                ASSERT_EQ(r.header, testsupport::makeHeader(fields));
                ASSERT_EQ(r.text, text);
              }
            }
  EXPECT_GT(ruledOut, 1000) << "the header test rules out next to nothing";
}
