// Round trips beside a real tosser. crashmail tosses packets into the
// netmail directory and the newsgroup areas; the gateway and local editors
// drop unsent messages there; zandrel and vossek run; crashmail scans and
// exports. What the uplink gets in the exported packets, and the copies the
// tosser files here for mail to our own addresses, show each remap as a
// peer sees it, and which messages the scan picked up at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "roundtrip/packet.h"
#include "roundtrip/tosser.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

using roundtrip::words;

namespace fs = std::filesystem;
namespace bit = gate::attribute;
using roundtrip::PackedMessage;
using roundtrip::StoredMessage;
using roundtrip::TosserSystem;
using testsupport::ProgramResult;
using testsupport::readFile;

// Placeholders in expected texts for the trace lines whose time varies.
const std::string zandrelVia = "{ZANDREL VIA}";
const std::string tosserVia = "{TOSSER VIA}";
const std::string xfm = "\x01XFM 2:250/12@FIDONET";
const std::string seenBy = "SEEN-BY: 250/12 99";
const std::string pathLine = "\x01PATH: 250/12";

constexpr std::uint16_t remapped = bit::local | bit::inTransit;

// A message as the gateway or a local editor leaves it in an area: unsent,
// under a lower-case name unless `extension` says otherwise.
struct Drop {
  std::string subject;  // unique in a test: it finds the message again
  std::string from, to;
  std::int16_t origNet, origNode, destNet, destNode;
  std::uint16_t attribute;
  std::string text;
  std::string extension = "msg";
};

gate::MessageHeader headerOf(const Drop& d) {
  gate::MessageHeader h;
  gate::setFieldText(h.fromUserName, d.from);
  gate::setFieldText(h.toUserName, d.to);
  std::memcpy(h.subject.data(), d.subject.data(), std::min(d.subject.size(), h.subject.size() - 1));
  const char date[] = "22 Dec 26  09:05:00";
  std::memcpy(h.dateTime.data(), date, sizeof date);
  h.origNet = d.origNet;
  h.origNode = d.origNode;
  h.destNet = d.destNet;
  h.destNode = d.destNode;
  h.attribute = d.attribute;
  return h;
}

struct ZandrelRun {
  ProgramResult result;
  std::vector<std::string> stamps;  // the run's Via stamp: the minute at its start, or at its end
};

ZandrelRun runZandrel(const TosserSystem& s, std::vector<std::string> args) {
  ZandrelRun run;
  const std::time_t start = std::time(nullptr);
  run.result = testsupport::runProgram({testsupport::programPath("zandrel"),
                                        std::move(args),
                                        s.root,
                                        {{"ZANDREL", s.gatewayConfig.string()}, {"TZ", "UTC"}}});
  run.stamps = {testsupport::viaStampAt(start), testsupport::viaStampAt(std::time(nullptr))};
  return run;
}

ProgramResult runVossek(const TosserSystem& s, std::vector<std::string> args) {
  return testsupport::runProgram(
      {testsupport::programPath("vossek"), std::move(args), s.root, {{"ZANDREL", s.gatewayConfig.string()}}});
}

// The lines of a text, with zandrel's Via line of the run and the tosser's
// own Via line replaced by their placeholders.
std::vector<std::string> seenLines(std::string_view text, const std::vector<std::string>& stamps) {
  std::vector<std::string> lines = roundtrip::textLines(text);
  for (std::string& line : lines) {
    for (const std::string& stamp : stamps)
      if (line == testsupport::zandrelVia + " ravenhill 2:250/12 " + stamp) line = zandrelVia;
    if (line.starts_with("\x01Via 2:250/12 @") && line.find("CrashMail") != std::string::npos) line = tosserVia;
  }
  return lines;
}

std::vector<const PackedMessage*> withSubject(const std::vector<PackedMessage>& messages, const std::string& subject) {
  std::vector<const PackedMessage*> found;
  for (const PackedMessage& m : messages)
    if (m.subject == subject) found.push_back(&m);
  return found;
}

std::vector<const StoredMessage*> withSubject(const std::vector<StoredMessage>& messages, const std::string& subject) {
  std::vector<const StoredMessage*> found;
  for (const StoredMessage& m : messages)
    if (std::string_view(m.header.subject.data()) == subject) found.push_back(&m);
  return found;
}

std::string nameOf(const gate::NameField& field) { return std::string(gate::fieldText(field)); }

// The messages of the area's files that `before` does not hold.
std::vector<StoredMessage> newMessages(const fs::path& area, const std::map<std::string, std::string>& before) {
  std::vector<StoredMessage> found;
  for (const auto& [name, bytes] : roundtrip::snapshot(area))
    if (!before.contains(name)) found.push_back(roundtrip::readStoredMessage(area / name));
  return found;
}

// Two spellings of one number would leave the scan and our programs
// looking at different files.
void expectOneFilePerNumber(const fs::path& area) {
  std::set<int> numbers;
  for (const auto& [name, bytes] : roundtrip::snapshot(area)) {
    const int number = std::atoi(name.c_str());
    EXPECT_TRUE(numbers.insert(number).second) << "two files for message " << number << " in " << area;
  }
}

// Mail from the uplink, in one packet for the tosser to toss.
roundtrip::Packet fromUplink(std::vector<PackedMessage> messages) {
  roundtrip::Packet p;
  p.orig = roundtrip::uplink;
  p.dest = roundtrip::ownAddress;
  p.messages = std::move(messages);
  return p;
}

PackedMessage netmail(std::string subject, std::string from, std::string to, std::int16_t origNet,
                      std::int16_t origNode, std::int16_t destNet, std::int16_t destNode, std::string text) {
  PackedMessage m;
  m.subject = std::move(subject);
  m.fromName = std::move(from);
  m.toName = std::move(to);
  m.origNet = origNet;
  m.origNode = origNode;
  m.destNet = destNet;
  m.destNode = destNode;
  m.text = std::move(text);
  return m;
}

// Echomail as the uplink passes it on: area line first, origin line,
// SEEN-BY and PATH last.
PackedMessage echomail(const std::string& area, std::string subject, std::string from, const std::string& body) {
  PackedMessage m = netmail(std::move(subject), std::move(from), "All", 250, 99, 250, 12, "");
  m.text = "AREA:" + area + "\r" + body + "\r--- \r * Origin: The uplink (2:250/99)\rSEEN-BY: 250/12 99\r" +
           "\x01PATH: 250/99\r";
  return m;
}

enum class Seen { byUplink, filedAgain, notPickedUp };

// What the tosser made of a dropped netmail after zandrel had run.
struct Sight {
  Seen where;
  std::string from, to;
  std::int16_t origNet, origNode, destNet, destNode;
  std::vector<std::string> lines;
  std::uint16_t storedAttribute;  // of the dropped file, after zandrel and the scan
};

// Neither exported nor filed again; the dropped file left with this attribute.
Sight notPickedUp(std::uint16_t storedAttribute) {
  return {.where = Seen::notPickedUp,
          .from = "",
          .to = "",
          .origNet = 0,
          .origNode = 0,
          .destNet = 0,
          .destNode = 0,
          .lines = {},
          .storedAttribute = storedAttribute};
}

struct NetmailCase {
  Drop drop;
  Sight sight;
};

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto crashmail = roundtrip::findOnPath("crashmail");
    if (!crashmail)
      GTEST_SKIP() << "crashmail is not on PATH: install Debian's crashmail package to run the round trips "
                      "beside a real tosser";
    system = roundtrip::makeTosserSystem(*crashmail, scratch.path());
  }

  void tossAll() {
    const ProgramResult r = roundtrip::toss(system);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fs::is_empty(system.inbound)) << "the tosser left packets behind";
    ASSERT_TRUE(fs::is_empty(system.bad)) << "the tosser found bad messages";
  }

  void scanAll() {
    const ProgramResult r = roundtrip::scan(system);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const roundtrip::Packet& p : roundtrip::exportedPackets(system)) {
      EXPECT_EQ(p.orig, roundtrip::ownAddress);
      EXPECT_EQ(p.dest, roundtrip::uplink);
    }
  }

  // Drops the messages into the netmail directory, runs zandrel with `args`
  // and the scan, and compares what the tosser did with each message.
  void netmailRound(const std::vector<NetmailCase>& cases, std::vector<std::string> args) {
    std::vector<fs::path> dropped;
    for (const NetmailCase& c : cases)
      dropped.push_back(roundtrip::dropMessage(system.netmail, headerOf(c.drop), c.drop.text, c.drop.extension));
    const ZandrelRun z = runZandrel(system, std::move(args));
    ASSERT_EQ(z.result.status, 0) << z.result.err;
    const auto beforeScan = roundtrip::snapshot(system.netmail);
    ASSERT_NO_FATAL_FAILURE(scanAll());
    const std::vector<PackedMessage> exported = roundtrip::exportedMessages(system);
    const std::vector<StoredMessage> copies = newMessages(system.netmail, beforeScan);
    expectOneFilePerNumber(system.netmail);

    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Drop& d = cases[i].drop;
      const Sight& want = cases[i].sight;
      SCOPED_TRACE(d.subject);
      const auto packed = withSubject(exported, d.subject);
      const auto filed = withSubject(copies, d.subject);
      // Names, addresses and lines of the one copy the tosser made.
      const auto expectSeenAs = [&](const std::string& from, const std::string& to, const std::vector<int>& addresses,
                                    std::string_view text) {
        EXPECT_EQ(from, want.from);
        EXPECT_EQ(to, want.to);
        EXPECT_EQ(addresses, (std::vector<int>{want.origNet, want.origNode, want.destNet, want.destNode}));
        EXPECT_EQ(seenLines(text, z.stamps), want.lines);
      };
      switch (want.where) {
        case Seen::byUplink: {
          EXPECT_TRUE(filed.empty()) << "also filed here";
          if (packed.size() != 1) {
            ADD_FAILURE() << "exported " << packed.size() << " times, not once";
            break;
          }
          const PackedMessage& m = *packed[0];
          expectSeenAs(m.fromName, m.toName, {m.origNet, m.origNode, m.destNet, m.destNode}, m.text);
          break;
        }
        case Seen::filedAgain: {
          EXPECT_TRUE(packed.empty()) << "also sent to the uplink";
          if (filed.size() != 1) {
            ADD_FAILURE() << "filed again " << filed.size() << " times, not once";
            break;
          }
          const gate::MessageHeader& h = filed[0]->header;
          expectSeenAs(nameOf(h.fromUserName), nameOf(h.toUserName), {h.origNet, h.origNode, h.destNet, h.destNode},
                       filed[0]->text);
          EXPECT_EQ(h.attribute, bit::sent) << "the copy is filed as received mail";
          break;
        }
        case Seen::notPickedUp:
          EXPECT_TRUE(packed.empty()) << "sent to the uplink";
          EXPECT_TRUE(filed.empty()) << "filed again";
          break;
      }
      EXPECT_EQ(roundtrip::readStoredMessage(dropped[i]).header.attribute, want.storedAttribute);
    }
  }

  // zandrel over the netmail directory, vossek over both newsgroup areas,
  // the second with a newsgroup name: the gateway's share of a run.
  ZandrelRun runGatewayPrograms() {
    ZandrelRun z = runZandrel(system, {"-s"});
    EXPECT_EQ(z.result.status, 0) << z.result.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"news"}, std::vector<std::string>{"group", "Alt.Test.Group"}}) {
      const ProgramResult v = runVossek(system, args);
      EXPECT_EQ(v.status, 0) << v.err;
    }
    return z;
  }

  testsupport::ScratchDir scratch;
  TosserSystem system;
};

// Inbound mail from the gateway for a user on another FidoNet system.
const Drop inboundForRemoteUser{.subject = "inbound for a remote user",
                                .from = "Uucp",
                                .to = "Per Olofsson",
                                .origNet = 250,
                                .origNode = 12,
                                .destNet = 250,
                                .destNode = 31,
                                .attribute = bit::crash | bit::killSent,
                                .text =
                                    "\x01INTL 2:250/31 2:250/12\rFrom: Tom.Becker@Example.ORG\r\n"
                                    "Subject: News from abroad\r\n\r\nHello Per\r\n"};

// A local user's mail to an Internet address, from the editor.
const Drop outboundToAddress{.subject = "outbound to an Internet address",
                             .from = "Mara Lindqvist",
                             .to = "Jo.Hansen@example.org",
                             .origNet = 250,
                             .origNode = 12,
                             .destNet = 250,
                             .destNode = 12,
                             .attribute = bit::local | bit::killSent,
                             .text = "\x01INTL 2:250/12 2:250/12\r" + words(30) + "\r\n"};

// Ordinary netmail for another FidoNet system; no rule of zandrel's is for it.
const Drop netmailForFidoUser{.subject = "netmail for a FidoNet user",
                              .from = "Mara Lindqvist",
                              .to = "Per Olofsson",
                              .origNet = 250,
                              .origNode = 12,
                              .destNet = 250,
                              .destNode = 31,
                              .attribute = bit::local,
                              .text = "\x01INTL 2:250/31 2:250/12\r" + words(30) + "\r\n"};

TEST_F(RoundTrip, NetmailRemappedByZandrelAsTheTosserExportsIt) {
  const std::string longAddress = std::string(30, 'a') + "@example.org";
  const std::vector<NetmailCase> cases = {
      {inboundForRemoteUser,
       {.where = Seen::byUplink,
        .from = "tom.becker@example.org",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .lines = {xfm, "", "\x01INTL 2:250/31 2:250/12", "From: Tom.Becker@Example.ORG", "Subject: News from abroad",
                  "", "Hello Per", zandrelVia, "", tosserVia},
        .storedAttribute = remapped | bit::sent}},
      {{.subject = "inbound for a local user at the second address",
        .from = "Uucp",
        .to = "Mara Lindqvist",
        .origNet = 251,
        .origNode = 99,
        .destNet = 251,
        .destNode = 99,
        .attribute = 0,
        .text = "From: jo@example.org\r\n\r\nHi Mara\r\n"},
       {.where = Seen::filedAgain,
        .from = "jo@example.org",
        .to = "Mara Lindqvist",
        .origNet = 250,
        .origNode = 12,
        .destNet = 251,
        .destNode = 99,
        .lines = {xfm, "", "From: jo@example.org", "", "Hi Mara", zandrelVia},
        .storedAttribute = remapped | bit::sent}},
      {{.subject = "inbound with an address too long for the From name",
        .from = "Uucp",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .attribute = 0,
        .text = "\x01INTL 2:250/31 2:250/12\rFrom: " + longAddress + "\r\n"},
       {.where = Seen::byUplink,
        .from = "Uucp",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .lines = {xfm, "", "\x01REPLYADDR " + longAddress, "\x01REPLYTO 2:250/12 Gateway", "\x01INTL 2:250/31 2:250/12",
                  "From: " + longAddress, zandrelVia, "", tosserVia},
        .storedAttribute = remapped | bit::addressTooLong | bit::sent}},
      {{.subject = "inbound without a sender line",
        .from = "Uucp",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .attribute = 0,
        .text = "\x01INTL 2:250/31 2:250/12\rDelivery report\r\n"},
       {.where = Seen::byUplink,
        .from = "Uucp",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .lines = {xfm, "", "\x01INTL 2:250/31 2:250/12", "Delivery report", "", tosserVia},
        .storedAttribute = remapped | bit::sent}},
      {outboundToAddress,
       {.where = Seen::filedAgain,
        .from = "Mara Lindqvist",
        .to = "Gateway",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 12,
        .lines = {"To: Jo.Hansen@example.org", "\x01INTL 2:250/12 2:250/12", words(15), words(15), zandrelVia},
        .storedAttribute = remapped | bit::sent}},
      // The tosser goes by the INTL line, which zandrel readdresses with
      // the header: the copy is for the primary address.
      {{.subject = "outbound to a bang path at the second address",
        .from = "Mara Lindqvist",
        .to = "uunet!example!jo",
        .origNet = 250,
        .origNode = 12,
        .destNet = 251,
        .destNode = 99,
        .attribute = bit::local,
        .text = "\x01INTL 2:251/99 2:250/12\rShort note\r\n"},
       {.where = Seen::filedAgain,
        .from = "Mara Lindqvist",
        .to = "Gateway",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 12,
        .lines = {"To: uunet!example!jo", "\x01INTL 2:250/12 2:250/12", "Short note", zandrelVia},
        .storedAttribute = remapped | bit::sent}},
      {{.subject = "outbound to Uucp",
        .from = "Mara Lindqvist",
        .to = "Uucp",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 12,
        .attribute = bit::local,
        .text = "To: jo@example.org\r\n\r\n" + words(30) + "\r\n"},
       {.where = Seen::filedAgain,
        .from = "Mara Lindqvist",
        .to = "Gateway",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 12,
        .lines = {"To: jo@example.org", "", words(15), words(15), zandrelVia},
        .storedAttribute = remapped | bit::sent}},
      {netmailForFidoUser,
       {.where = Seen::byUplink,
        .from = "Mara Lindqvist",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .lines = {"\x01INTL 2:250/31 2:250/12", words(30), "", tosserVia},
        .storedAttribute = bit::local | bit::sent}},
      // zandrel writes through the name it found; the scan opens only
      // lower-case names and never sees this one.
      {{.subject = "inbound dropped under an upper-case name",
        .from = "Uucp",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .attribute = 0,
        .text = "\x01INTL 2:250/31 2:250/12\rFrom: tom@example.org\r\n",
        .extension = "MSG"},
       notPickedUp(remapped)},
  };
  netmailRound(cases, {"-s"});
}

TEST_F(RoundTrip, WithDashLRemappedMailIsLeftForTheGatewayAndNotExported) {
  const std::vector<NetmailCase> cases = {
      {inboundForRemoteUser, notPickedUp(bit::inTransit)},
      {outboundToAddress, notPickedUp(bit::inTransit)},
      {netmailForFidoUser,
       {.where = Seen::byUplink,
        .from = "Mara Lindqvist",
        .to = "Per Olofsson",
        .origNet = 250,
        .origNode = 12,
        .destNet = 250,
        .destNode = 31,
        .lines = {"\x01INTL 2:250/31 2:250/12", words(30), "", tosserVia},
        .storedAttribute = bit::local | bit::sent}},
  };
  netmailRound(cases, {"-l"});
}

// What the uplink gets of a message the gateway or an editor left in a
// newsgroup area, after vossek has run.
struct NewsCase {
  fs::path TosserSystem::*area;
  Drop drop;
  std::string from;
  std::vector<std::string> lines;
};

TEST_F(RoundTrip, NewsRemappedByVossekAsTheTosserExportsIt) {
  // Articles from the uplink, with a long line and a From: line: the
  // tosser marks them Sent, so vossek must leave them as they are.
  putInbound(system, fromUplink({echomail("GATE.NEWS", "tossed article", "Per Olofsson", words(30)),
                                 echomail("GATE.GROUP", "tossed post", "Uucp", "From: peer@example.org\r\rHello")}));
  ASSERT_NO_FATAL_FAILURE(tossAll());
  const auto tossedNews = roundtrip::snapshot(system.news);
  const auto tossedGroup = roundtrip::snapshot(system.group);
  ASSERT_EQ(tossedNews.size(), 1u);
  ASSERT_EQ(tossedGroup.size(), 1u);

  const std::string longAddress = std::string(40, 'b') + "@example.org";
  const std::vector<NewsCase> cases = {
      {&TosserSystem::news,
       {.subject = "a gateway post",
        .from = "Uucp",
        .to = "All",
        .origNet = 250,
        .origNode = 12,
        .destNet = 0,
        .destNode = 0,
        .attribute = bit::local,
        .text = "From: Tom.Becker@Example.org (Tom Becker)\r\nNewsgroups: gate.news\r\n\r\nHello all\r\n"},
       "tom.becker@example.org",
       {"AREA:GATE.NEWS", "From: Tom.Becker@Example.org (Tom Becker)", "Newsgroups: gate.news", "", "Hello all", seenBy,
        pathLine}},
      {&TosserSystem::news,
       {.subject = "a gateway post with an address too long for the From name",
        .from = "Uucp",
        .to = "All",
        .origNet = 251,
        .origNode = 99,
        .destNet = 0,
        .destNode = 0,
        .attribute = bit::local,
        .text = "From: " + longAddress + "\r\n\r\nHello all\r\n"},
       "Uucp",
       {"AREA:GATE.NEWS", "\x01REPLYADDR " + longAddress, "\x01REPLYTO 2:250/12 Uucp", "From: " + longAddress, "",
        "Hello all", "\001FMPT " + longAddress, seenBy, pathLine}},
      // An editor that leaves the origin of echomail empty: not our
      // address, so the text is wrapped.
      {&TosserSystem::news,
       {.subject = "an editor's article",
        .from = "Mara Lindqvist",
        .to = "All",
        .origNet = 0,
        .origNode = 0,
        .destNet = 0,
        .destNode = 0,
        .attribute = bit::local,
        .text = words(30) + "\r\n"},
       "Mara Lindqvist",
       {"AREA:GATE.NEWS", words(15), words(15), seenBy, pathLine}},
      {&TosserSystem::news,
       {.subject = "a local article without a sender line",
        .from = "Mara Lindqvist",
        .to = "All",
        .origNet = 250,
        .origNode = 12,
        .destNet = 0,
        .destNode = 0,
        .attribute = bit::local,
        .text = "No sender line here\r\n"},
       "Mara Lindqvist",
       {"AREA:GATE.NEWS", "No sender line here", seenBy, pathLine}},
      {&TosserSystem::group,
       {.subject = "a gateway post to a group with a name",
        .from = "Uucp",
        .to = "All",
        .origNet = 250,
        .origNode = 12,
        .destNet = 0,
        .destNode = 0,
        .attribute = bit::local,
        .text = "From: tom@example.org\r\n\r\nTo the group\r\n"},
       "alt.test.group",
       {"AREA:GATE.GROUP", "From: tom@example.org", "", "To the group", seenBy, pathLine}},
  };
  std::vector<fs::path> dropped;
  for (const NewsCase& c : cases)
    dropped.push_back(roundtrip::dropMessage(system.*c.area, headerOf(c.drop), c.drop.text));

  runGatewayPrograms();
  ASSERT_NO_FATAL_FAILURE(scanAll());
  const std::vector<PackedMessage> exported = roundtrip::exportedMessages(system);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NewsCase& c = cases[i];
    SCOPED_TRACE(c.drop.subject);
    const auto packed = withSubject(exported, c.drop.subject);
    if (packed.size() != 1) {
      ADD_FAILURE() << "exported " << packed.size() << " times, not once";
      continue;
    }
    EXPECT_EQ(packed[0]->fromName, c.from);
    EXPECT_EQ(packed[0]->toName, "All");
    EXPECT_EQ(seenLines(packed[0]->text, {}), c.lines);
    EXPECT_EQ(roundtrip::readStoredMessage(dropped[i]).header.attribute, bit::local | bit::sent);
  }
  for (const char* subject : {"tossed article", "tossed post"}) {
    SCOPED_TRACE(subject);
    EXPECT_TRUE(withSubject(exported, subject).empty()) << "sent back to the uplink";
  }
  for (const auto& [name, bytes] : tossedNews) EXPECT_EQ(readFile(system.news / name), bytes) << name;
  for (const auto& [name, bytes] : tossedGroup) EXPECT_EQ(readFile(system.group / name), bytes) << name;
}

// Every area, and the tosser's outbound, as bytes.
std::map<std::string, std::string> wholeSystem(const TosserSystem& s) {
  std::map<std::string, std::string> all;
  for (const fs::path& dir : {s.netmail, s.news, s.group, s.outbound, s.packets})
    for (const auto& [name, bytes] : roundtrip::snapshot(dir)) all[dir.filename().string() + "/" + name] = bytes;
  return all;
}

TEST_F(RoundTrip, SentMessagesStayByteIdenticalThroughWholeRuns) {
  // Tossed mail of every kind our rules look for: from Uucp at our
  // address, to an Internet address, to Uucp, gateway articles with long
  // lines. Unsent, every one of them would be remapped.
  putInbound(system,
             fromUplink({netmail("tossed from Uucp", "Uucp", "Mara Lindqvist", 250, 12, 250, 12,
                                 "From: tom@example.org\r\rHello\r"),
                         netmail("tossed to an address", "Per Olofsson", "jo@example.org", 250, 31, 250, 12,
                                 "\x01INTL 2:250/12 2:250/31\r" + words(30) + "\r"),
                         netmail("tossed to Uucp", "Per Olofsson", "Uucp", 250, 31, 251, 99,
                                 "\x01INTL 2:251/99 2:250/31\rTo: jo@example.org\r" + words(30) + "\r"),
                         echomail("GATE.NEWS", "tossed article", "Uucp", "From: tom@example.org\r" + words(30)),
                         echomail("GATE.GROUP", "tossed post", "Uucp", "From: tom@example.org\r" + words(30))}));
  // And one from the tosser's own packet writer.
  const auto crashwrite = roundtrip::findOnPath("crashwrite");
  ASSERT_TRUE(crashwrite) << "crashwrite comes with crashmail";
  testsupport::writeFile(system.root / "text.txt", "Hello from afar\n");
  const ProgramResult w = testsupport::runProgram(
      {crashwrite->string(),
       {"DIR", system.inbound.string(), "FROMNAME", "Per Olofsson", "FROMADDR", "2:250/31", "TONAME", "jo@example.org",
        "TOADDR", "2:250/12", "SUBJECT", "written by the tosser's writer", "TEXT", (system.root / "text.txt").string()},
       system.root,
       {}});
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  ASSERT_NO_FATAL_FAILURE(tossAll());
  const auto tossed = wholeSystem(system);
  ASSERT_EQ(tossed.size(), 6u);
  for (const auto& [name, bytes] : tossed) {
    const std::uint16_t attribute = roundtrip::readStoredMessage(system.root / name).header.attribute;
    EXPECT_EQ(attribute & (bit::sent | bit::local), bit::sent) << name << ": tossed mail is Sent and not Local";
  }

  // The gateway's own drops, remapped and exported in the first run.
  const Drop inbound{.subject = "inbound for a local user",
                     .from = "Uucp",
                     .to = "Mara Lindqvist",
                     .origNet = 250,
                     .origNode = 12,
                     .destNet = 250,
                     .destNode = 12,
                     .attribute = 0,
                     .text = "From: jo@example.org\r\n\r\nHi Mara\r\n"};
  const Drop post{.subject = "a gateway post",
                  .from = "Uucp",
                  .to = "All",
                  .origNet = 250,
                  .origNode = 12,
                  .destNet = 0,
                  .destNode = 0,
                  .attribute = bit::local,
                  .text = "From: jo@example.org\r\n\r\nHi\r\n"};
  roundtrip::dropMessage(system.netmail, headerOf(inbound), inbound.text);
  roundtrip::dropMessage(system.news, headerOf(post), post.text);

  runGatewayPrograms();
  ASSERT_NO_FATAL_FAILURE(scanAll());
  const std::vector<PackedMessage> exported = roundtrip::exportedMessages(system);
  ASSERT_EQ(exported.size(), 1u) << "only the gateway post goes to the uplink";
  EXPECT_EQ(exported[0].fromName, "jo@example.org");
  const auto afterFirst = wholeSystem(system);
  for (const auto& [name, bytes] : tossed) EXPECT_EQ(afterFirst.at(name), bytes) << name << " changed in the first run";

  // Now every message is Sent: tossed, marked by the scan, filed again by
  // it, or the tosser's high-water mark. A second run changes no byte and
  // exports nothing.
  for (const auto& [name, bytes] : afterFirst) {
    if (!name.ends_with(".msg")) continue;
    EXPECT_TRUE(roundtrip::readStoredMessage(system.root / name).header.attribute & bit::sent) << name;
  }
  const std::string logBefore = readFile(system.root / "zandrel.log");
  const ZandrelRun second = runGatewayPrograms();
  ASSERT_NO_FATAL_FAILURE(scanAll());
  EXPECT_EQ(wholeSystem(system), afterFirst);
  EXPECT_EQ(readFile(system.root / "zandrel.log"), logBefore) << "no remap in the second run";
  EXPECT_EQ(second.result.out.find("=>"), std::string::npos) << second.result.out;
  EXPECT_EQ(second.result.out.find("<="), std::string::npos) << second.result.out;
}

}  // namespace

// A real Internet gateway beside the tosser: Debian's iftoss, on a node of
// its own that is zandrel's primary address. What a FidoNet user writes to
// an Internet address goes through zandrel, the tosser's scan and iftoss,
// and reaches the address as the envelope recipient of an RFC 822 mail.
class GatewayRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail = roundtrip::findOnPath("crashmail");
    iftoss = roundtrip::findIftoss();
    if (!crashmail || !iftoss)
      GTEST_SKIP() << "crashmail or iftoss is missing: install Debian's crashmail and ifgate packages to run the "
                      "round trips through a real gateway";
  }

  // zandrel, the scan and iftoss over the dropped messages; the mail handed
  // to sendmail.
  std::vector<roundtrip::DeliveredMail> sendThrough(const TosserSystem& s, const std::vector<Drop>& drops,
                                                    std::vector<std::string> args = {}) {
    for (const Drop& d : drops) roundtrip::dropMessage(s.netmail, headerOf(d), d.text, d.extension);
    const ZandrelRun z = runZandrel(s, std::move(args));
    EXPECT_EQ(z.result.status, 0) << z.result.err;
    const ProgramResult scanned = roundtrip::scan(s);
    EXPECT_EQ(scanned.status, 0) << scanned.out << scanned.err;
    const ProgramResult gated = roundtrip::gatewayToss(s);
    EXPECT_EQ(gated.status, 0) << gated.out << gated.err;
    return roundtrip::deliveredMail(s);
  }

  // The one mail with this subject, or nothing.
  static const roundtrip::DeliveredMail* deliveredWithSubject(const std::vector<roundtrip::DeliveredMail>& mail,
                                                              const std::string& subject) {
    const roundtrip::DeliveredMail* found = nullptr;
    for (const roundtrip::DeliveredMail& m : mail) {
      if (m.message.find("\nSubject: " + subject + "\n") == std::string::npos) continue;
      if (found) ADD_FAILURE() << "delivered more than once: " << subject;
      found = &m;
    }
    return found;
  }

  std::optional<fs::path> crashmail, iftoss;
};

TEST_F(GatewayRoundTrip, MailToTheInternetReachesItsAddressThroughIftoss) {
  const std::string longAddress = "firstname.lastname@department.example.com";
  ASSERT_GT(longAddress.size(), 35u);
  const std::vector<Drop> drops = {
      {.subject = "to an Internet address",
       .from = "Mara Lindqvist",
       .to = "joe@example.com",
       .origNet = 250,
       .origNode = 12,
       .destNet = 250,
       .destNode = 12,
       .attribute = bit::local,
       .text = "Hello Joe\r\n"},
      {.subject = "to Uucp with a long address in a To: line",
       .from = "Mara Lindqvist",
       .to = "Uucp",
       .origNet = 250,
       .origNode = 12,
       .destNet = 250,
       .destNode = 12,
       .attribute = bit::local,
       .text = "To: " + longAddress + "\r\n\r\nHello\r\n"},
      // Written to the second address: the INTL line must follow the
      // header to the gateway's node, or the tosser files it here again.
      {.subject = "to an Internet address at a secondary AKA",
       .from = "Mara Lindqvist",
       .to = "joe@example.com",
       .origNet = 250,
       .origNode = 12,
       .destNet = 251,
       .destNode = 99,
       .attribute = bit::local,
       .text = "\x01INTL 2:251/99 2:250/12\rHello again\r\n"},
  };
  const std::vector<std::string> recipients = {"joe@example.com", longAddress, "joe@example.com"};
  // Uucp is iftoss's own default magicname; Gateway shows that the two
  // names only have to agree.
  for (const char* gatename : {"Uucp", "Gateway"}) {
    SCOPED_TRACE(gatename);
    const testsupport::ScratchDir root;
    const TosserSystem s = roundtrip::makeGatewaySystem(*crashmail, *iftoss, root.path(), gatename);
    const std::vector<roundtrip::DeliveredMail> mail = sendThrough(s, drops);
    EXPECT_EQ(mail.size(), drops.size());
    for (std::size_t i = 0; i < drops.size(); ++i) {
      SCOPED_TRACE(drops[i].subject);
      const roundtrip::DeliveredMail* m = deliveredWithSubject(mail, drops[i].subject);
      if (!m) {
        ADD_FAILURE() << "not delivered";
        continue;
      }
      ASSERT_FALSE(m->args.empty());
      EXPECT_EQ(m->args.back(), recipients[i]) << "the envelope recipient";
      EXPECT_NE(m->message.find("\nTo: " + recipients[i] + "\n"), std::string::npos) << m->message;
      EXPECT_NE(m->message.find("\nFrom: Mara Lindqvist <Mara.Lindqvist@f12.n250.z2.fidonet.org>\n"), std::string::npos)
          << m->message;
    }
    // Nothing was filed here again for the secondary address. (1.msg is the
    // tosser's high-water mark.)
    for (const auto& [name, bytes] : roundtrip::snapshot(s.netmail)) {
      if (name == "1.msg") continue;
      const StoredMessage stored = roundtrip::readStoredMessage(s.netmail / name);
      EXPECT_TRUE(stored.header.attribute & bit::sent) << name;
      EXPECT_NE(stored.header.attribute & bit::local, 0) << name << " is a copy the tosser filed";
    }
  }
}

// The value of a text's kludge line that begins with `start`, if it has one.
std::optional<std::string> kludgeValue(std::string_view text, const std::string& start) {
  for (const std::string& line : roundtrip::textLines(text))
    if (line.starts_with(start)) return line.substr(start.size());
  return std::nullopt;
}

// Mail from an address too long for the From name keeps the From name
// "Uucp"; its reply kludges tell the user's editor where a reply goes. The
// reply, written as an editor that knows them writes it, reaches the
// address through zandrel, the scan and iftoss.
TEST_F(GatewayRoundTrip, AReplyToALongAddressFollowsTheReplyKludges) {
  const std::string longAddress = "firstname.lastname@department.example.com";
  for (const char* gatename : {"Uucp", "Gateway"}) {
    SCOPED_TRACE(gatename);
    const testsupport::ScratchDir root;
    const TosserSystem s = roundtrip::makeGatewaySystem(*crashmail, *iftoss, root.path(), gatename);

    // The gateway's inbound mail for Mara, remapped, and filed for her by
    // the scan: the copy her editor shows.
    const Drop inbound{.subject = "news from the department",
                       .from = "Uucp",
                       .to = "Mara Lindqvist",
                       .origNet = 250,
                       .origNode = 13,
                       .destNet = 250,
                       .destNode = 12,
                       .attribute = 0,
                       .text = "From: " + longAddress + "\r\nSubject: news from the department\r\n\r\nHello Mara\r\n"};
    const auto before = roundtrip::snapshot(s.netmail);
    EXPECT_TRUE(sendThrough(s, {inbound}).empty());
    // Besides the gateway's file, now marked Sent: the copy, filed as
    // received mail.
    std::vector<StoredMessage> copies;
    for (StoredMessage& m : newMessages(s.netmail, before))
      if (m.header.attribute == bit::sent) copies.push_back(std::move(m));
    const auto filed = ::withSubject(copies, inbound.subject);
    ASSERT_EQ(filed.size(), 1u) << "the copy for Mara";
    const StoredMessage& copy = *filed[0];
    EXPECT_EQ(nameOf(copy.header.fromUserName), "Uucp");
    const std::optional<std::string> replyAddr = kludgeValue(copy.text, "\x01REPLYADDR ");
    const std::optional<std::string> replyTo = kludgeValue(copy.text, "\x01REPLYTO ");
    ASSERT_TRUE(replyAddr && replyTo) << ::testing::PrintToString(copy.text);
    EXPECT_EQ(*replyAddr, longAddress);
    EXPECT_EQ(*replyTo, std::string("2:250/13 ") + gatename);

    // The reply: To name and destination from REPLYTO, the address from
    // REPLYADDR in a "To:" line first.
    const std::size_t blank = replyTo->find(' ');
    const std::string gatewayAddress = replyTo->substr(0, blank);
    const std::string gatewayName = replyTo->substr(blank + 1);
    ASSERT_EQ(gatewayAddress, "2:250/13");
    const Drop reply{.subject = "Re: news from the department",
                     .from = "Mara Lindqvist",
                     .to = gatewayName,
                     .origNet = 250,
                     .origNode = 12,
                     .destNet = 250,
                     .destNode = 13,
                     .attribute = bit::local,
                     .text = "\x01INTL " + gatewayAddress + " 2:250/12\rTo: " + *replyAddr + "\r\n\r\nThank you\r\n"};
    const std::vector<roundtrip::DeliveredMail> mail = sendThrough(s, {reply});
    const roundtrip::DeliveredMail* m = deliveredWithSubject(mail, reply.subject);
    ASSERT_TRUE(m) << "the reply did not reach the gateway";
    ASSERT_FALSE(m->args.empty());
    EXPECT_EQ(m->args.back(), longAddress) << "the envelope recipient";
    EXPECT_NE(m->message.find("\nTo: " + longAddress + "\n"), std::string::npos) << m->message;
  }
}
