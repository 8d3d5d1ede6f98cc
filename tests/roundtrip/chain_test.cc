// The whole chain a Linux sysop runs: crashmail tosses, zandrel runs,
// crashmail scans, and iftoss, the gateway on its own node 2:250/13, hands
// each mail to a stand-in sendmail. Mail that downlinks and points send to
// an Internet name at this node is tossed as received mail; the crashmail
// filter the sysop guide gives routes it to the gateway node as it is
// tossed. These tests run the guide's lines as the guide prints them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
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
using roundtrip::FidoAddress;
using roundtrip::PackedMessage;
using roundtrip::TosserSystem;
using testsupport::ProgramResult;
using testsupport::readFile;

// The lines of the guide's code block that begins with a FILTER line: the
// crashmail filter for downlink and point mail.
std::optional<std::string> guideFilterLines() {
  const std::string guide = readFile(ROUNDTRIP_SYSOP_GUIDE);
  const std::string fence = "```\n";
  for (std::size_t open = guide.find(fence); open != std::string::npos;) {
    const std::size_t start = open + fence.size();
    const std::size_t close = guide.find(fence, start);
    if (close == std::string::npos) break;
    const std::string block = guide.substr(start, close - start);
    if (block.starts_with("FILTER ")) return block;
    open = guide.find(fence, close + fence.size());
  }
  return std::nullopt;
}

// Mail a downlink or a point of this node writes to an Internet name,
// addressed to one of this system's addresses.
struct SentFromAfar {
  std::string subject;  // unique in a test: it finds the mail again
  FidoAddress from, to;
  std::string toName;
  std::string body;
  std::string recipient;  // the envelope recipient iftoss should give sendmail
  bool caught = true;     // by the guide's filter
};

roundtrip::Packet packetFor(const SentFromAfar& mail) {
  PackedMessage m;
  m.subject = mail.subject;
  m.fromName = "Per Olofsson";
  m.toName = mail.toName;
  m.origNet = mail.from.net;
  m.origNode = mail.from.node;
  m.destNet = mail.to.net;
  m.destNode = mail.to.node;
  m.attribute = 0x0001;  // private, as editors write netmail
  m.text = "\x01INTL " + std::to_string(mail.to.zone) + ":" + std::to_string(mail.to.net) + "/" +
           std::to_string(mail.to.node) + " " + std::to_string(mail.from.zone) + ":" + std::to_string(mail.from.net) +
           "/" + std::to_string(mail.from.node) + "\r";
  if (mail.from.point) m.text += "\x01FMPT " + std::to_string(mail.from.point) + "\r";
  m.text += mail.body;
  roundtrip::Packet p;
  p.orig = mail.from;
  p.dest = mail.to;
  p.messages = {m};
  return p;
}

constexpr FidoAddress downlink{2, 250, 31, 0};
constexpr FidoAddress point{2, 250, 12, 1};

// Such mail of every kind: what the guide's filter catches, and the bang
// path it leaves.
const std::vector<SentFromAfar> mailFromAfar = {
    {"downlink to an Internet address", downlink, roundtrip::ownAddress, "joe@example.com", "Hello Joe\r",
     "joe@example.com"},
    {"downlink to Uucp with a To: line", downlink, roundtrip::ownAddress, "Uucp", "To: joe@example.com\r\rHello Joe\r",
     "joe@example.com"},
    {"downlink to UUCP in capitals", downlink, roundtrip::ownAddress, "UUCP", "To: ann@example.net\r\rHello Ann\r",
     "ann@example.net"},
    {"downlink to uucp in small letters", downlink, roundtrip::ownAddress, "uucp", "To: pat@example.org\r\rHi\r",
     "pat@example.org"},
    // iftoss would take a bang path in the To name for a user at its own
    // node (example\!joe@f13.n250.z2.fidonet.org): the filter leaves it
    // here. Written to Uucp with a "To:" line it goes.
    {"downlink to a bang path", downlink, roundtrip::ownAddress, "example!joe", "Hello Joe\r", "example!joe", false},
    {"downlink to Uucp with a bang path in a To: line", downlink, roundtrip::ownAddress, "Uucp",
     "To: example!joe\r\rHello Joe\r", "example!joe"},
    {"downlink to the second address", downlink, roundtrip::secondAddress, "ann@example.net", "Hello Ann\r",
     "ann@example.net"},
    {"point to an Internet address", point, roundtrip::ownAddress, "pat@example.org", "Hello Pat\r", "pat@example.org"},
};

// The address `zandrel --check` names for such mail: the "To:" line's for
// mail to Uucp, else the To name.
std::string namedAddress(const SentFromAfar& mail) {
  return mail.toName.find_first_of("@!") == std::string::npos ? mail.recipient : mail.toName;
}

// The line `zandrel --check` gives for such mail filed at `path`.
std::string problemLine(const std::string& path, const SentFromAfar& mail) {
  return "problem: " + path + ": mail to " + namedAddress(mail) +
         " was tossed as received mail and will not reach the gateway; see 'Running beside crashmail' in the guide\n";
}

class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail = roundtrip::findOnPath("crashmail");
    iftoss = roundtrip::findIftoss();
    if (!crashmail || !iftoss)
      GTEST_SKIP() << "crashmail or iftoss is missing: install Debian's crashmail and ifgate packages to run the "
                      "round trips through the whole chain";
  }

  // With ifmail's gate name as ifmail ships it, in zandrel's spelling.
  TosserSystem makeSystem(const testsupport::ScratchDir& root, std::string_view gatename = "Uucp") const {
    return roundtrip::makeGatewaySystem(*crashmail, *iftoss, root.path(), gatename);
  }

  static ProgramResult runZandrel(const TosserSystem& s, std::vector<std::string> args) {
    return testsupport::runProgram(
        {testsupport::programPath("zandrel"),
         std::move(args),
         s.root,
         {{"ZANDREL", s.gatewayConfig.string()}, {"ZANDREL_IFMAIL_CONFIG", s.iftossConfig.string()}, {"TZ", "UTC"}}});
  }

  static void tossAll(const TosserSystem& s) {
    const ProgramResult r = roundtrip::toss(s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fs::is_empty(s.inbound)) << "the tosser left packets behind";
    ASSERT_TRUE(fs::is_empty(s.bad)) << "the tosser found bad messages";
  }

  // zandrel, the scan and iftoss, as the mail-processing script runs them
  // after the toss; the mail handed to sendmail.
  static std::vector<roundtrip::DeliveredMail> runToTheGateway(const TosserSystem& s) {
    const ProgramResult z = runZandrel(s, {"-s"});
    EXPECT_EQ(z.status, 0) << z.err;
    const ProgramResult scanned = roundtrip::scan(s);
    EXPECT_EQ(scanned.status, 0) << scanned.out << scanned.err;
    const ProgramResult gated = roundtrip::gatewayToss(s);
    EXPECT_EQ(gated.status, 0) << gated.out << gated.err;
    return roundtrip::deliveredMail(s);
  }

  static std::vector<const roundtrip::DeliveredMail*> withSubject(const std::vector<roundtrip::DeliveredMail>& mail,
                                                                  const std::string& subject) {
    std::vector<const roundtrip::DeliveredMail*> found;
    for (const roundtrip::DeliveredMail& m : mail)
      if (m.message.find("\nSubject: " + subject + "\n") != std::string::npos) found.push_back(&m);
    return found;
  }

  // The message files of the netmail directory but the tosser's high-water
  // mark, by name.
  static std::map<std::string, roundtrip::StoredMessage> storedMessages(const TosserSystem& s) {
    std::map<std::string, roundtrip::StoredMessage> found;
    for (const auto& [name, bytes] : roundtrip::snapshot(s.netmail))
      if (name != "1.msg") found.emplace(name, roundtrip::readStoredMessage(s.netmail / name));
    return found;
  }

  std::optional<fs::path> crashmail, iftoss;
};

TEST_F(Chain, DownlinkAndPointMailThroughTheGuidesFilterReachesItsAddress) {
  const std::optional<std::string> filter = guideFilterLines();
  ASSERT_TRUE(filter) << "no crashmail FILTER block in " << ROUNDTRIP_SYSOP_GUIDE;
  const testsupport::ScratchDir root;
  const TosserSystem s = makeSystem(root);
  roundtrip::setTossFilter(s, *filter, false);
  for (const SentFromAfar& mail : mailFromAfar) roundtrip::putInbound(s, packetFor(mail));
  ASSERT_NO_FATAL_FAILURE(tossAll(s));

  // What the filter caught was routed to the gateway node as it was
  // tossed; what it left is filed here, and --check names it.
  std::map<std::string, std::string> pathOf;  // by subject
  for (const auto& [name, m] : storedMessages(s)) pathOf[m.header.subject.data()] = "netmail/" + name;
  const ProgramResult check = runZandrel(s, {"--check"});
  std::size_t left = 0;
  for (const SentFromAfar& mail : mailFromAfar) {
    SCOPED_TRACE(mail.subject);
    EXPECT_EQ(pathOf.contains(mail.subject), !mail.caught) << "filed here";
    if (mail.caught || !pathOf.contains(mail.subject)) continue;
    ++left;
    EXPECT_NE(check.out.find(problemLine(pathOf[mail.subject], mail)), std::string::npos) << check.out;
  }
  EXPECT_EQ(pathOf.size(), left) << "filed here besides";
  EXPECT_EQ(check.status, left ? 2 : 0) << check.out << check.err;

  const std::vector<roundtrip::DeliveredMail> delivered = runToTheGateway(s);
  for (const SentFromAfar& mail : mailFromAfar) {
    SCOPED_TRACE(mail.subject);
    const auto found = withSubject(delivered, mail.subject);
    if (!mail.caught) {
      EXPECT_TRUE(found.empty()) << "delivered after all";
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << "not delivered once";
    ASSERT_FALSE(found[0]->args.empty());
    EXPECT_EQ(found[0]->args.back(), mail.recipient) << "the envelope recipient";
  }
  EXPECT_EQ(delivered.size(), mailFromAfar.size() - left);
}

// Without the filter, or with it in a toss that runs with NOROUTE (which
// imports what the filter readdressed instead of routing it), the mail is
// filed here as received mail: zandrel passes it over, the scan does not
// export it, and --check names each message.
TEST_F(Chain, MailTheTosserFiledAsReceivedStaysAndCheckNamesIt) {
  const std::optional<std::string> filter = guideFilterLines();
  ASSERT_TRUE(filter) << "no crashmail FILTER block in " << ROUNDTRIP_SYSOP_GUIDE;
  for (const bool withFilter : {false, true}) {
    SCOPED_TRACE(withFilter ? "the filter in a toss with NOROUTE" : "no filter");
    const testsupport::ScratchDir root;
    const TosserSystem s = makeSystem(root);
    if (withFilter) roundtrip::setTossFilter(s, *filter, true);
    for (const SentFromAfar& mail : mailFromAfar) roundtrip::putInbound(s, packetFor(mail));
    ASSERT_NO_FATAL_FAILURE(tossAll(s));

    const auto tossed = storedMessages(s);
    ASSERT_EQ(tossed.size(), mailFromAfar.size());
    std::map<std::string, std::string> pathOf;  // by subject
    for (const auto& [name, m] : tossed) {
      EXPECT_EQ(m.header.attribute & (bit::sent | bit::local), bit::sent) << name << ": tossed as received mail";
      pathOf[m.header.subject.data()] = "netmail/" + name;
    }
    const auto before = roundtrip::snapshot(s.netmail);

    const ProgramResult check = runZandrel(s, {"--check"});
    EXPECT_EQ(check.status, 2) << check.out << check.err;
    for (const SentFromAfar& mail : mailFromAfar) {
      SCOPED_TRACE(mail.subject);
      ASSERT_TRUE(pathOf.contains(mail.subject));
      EXPECT_NE(check.out.find(problemLine(pathOf[mail.subject], mail)), std::string::npos) << check.out;
    }

    EXPECT_TRUE(runToTheGateway(s).empty()) << "delivered after all";
    auto after = roundtrip::snapshot(s.netmail);
    after.erase("1.msg");
    auto tossedBytes = before;
    tossedBytes.erase("1.msg");
    EXPECT_EQ(after, tossedBytes) << "the tossed mail changed";
  }
}

// The lines of zandrel's log.
std::vector<std::string> logLines(const TosserSystem& s) {
  const std::string log = readFile(s.root / "zandrel.log");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    lines.push_back(log.substr(at, end - at));
    at = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

std::size_t countOf(const std::vector<std::string>& lines, std::string_view part) {
  std::size_t n = 0;
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Mail from the Internet to the gate name at the gateway's own node, as a
// gateway that writes message files drops it, never readdressed: with a
// gate name of Uucp, or one holding '@', rule 1 and then the outbound rule
// take it in one pass, and it goes back out to the gateway. A second run
// over that pass's result changes no byte.
TEST_F(Chain, MailFromUucpToTheGateNameIsRemappedOnceAndReachesTheGateway) {
  struct Case {
    const char* gatename;
    std::vector<std::string> args;
    std::string text;
    const char* recipient;
  };
  const std::string body = "\r\n" + words(30) + "\r\n";
  const Case cases[] = {
      {"Uucp", {}, "From: tom@example.org\r\nTo: joe@example.com\r\n" + body, "joe@example.com"},
      {"gate@example.org", {}, "From: tom@example.org\r\n" + body, "gate@example.org"},
      {"gate@example.org", {"-s"}, "From: tom@example.org\r\n" + body, "gate@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gatename) + (c.args.empty() ? "" : " with -s"));
    const testsupport::ScratchDir root;
    const TosserSystem s = makeSystem(root, c.gatename);
    gate::MessageHeader header = testsupport::makeHeader(
        {.from = "Uucp", .to = c.gatename, .origNet = 251, .origNode = 99, .destNet = 250, .destNode = 13});
    const char subject[] = "back to the Internet";
    std::memset(header.subject.data(), 0, header.subject.size());
    std::memcpy(header.subject.data(), subject, sizeof subject);
    roundtrip::dropMessage(s.netmail, header, c.text);

    const ProgramResult first = runZandrel(s, c.args);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string log = readFile(s.root / "zandrel.log");
    const std::vector<std::string> lines = logLines(s);
    EXPECT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(countOf(lines, "<= tom@example.org"), 1u) << log;
    EXPECT_EQ(countOf(lines, std::string("=> ") + c.gatename), 1u) << log;

    const auto afterFirst = roundtrip::snapshot(s.netmail);
    const ProgramResult second = runZandrel(s, c.args);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(roundtrip::snapshot(s.netmail), afterFirst) << "the second run changed the message";
    EXPECT_EQ(readFile(s.root / "zandrel.log"), log) << "the second run remapped again";

    const ProgramResult scanned = roundtrip::scan(s);
    ASSERT_EQ(scanned.status, 0) << scanned.out << scanned.err;
    const ProgramResult gated = roundtrip::gatewayToss(s);
    ASSERT_EQ(gated.status, 0) << gated.out << gated.err;
    const std::vector<roundtrip::DeliveredMail> delivered = roundtrip::deliveredMail(s);
    ASSERT_EQ(delivered.size(), 1u) << "not at the gateway once";
    ASSERT_FALSE(delivered[0].args.empty());
    EXPECT_EQ(delivered[0].args.back(), c.recipient) << "the envelope recipient";
  }
}

// With -s, inbound mail without an address whose text is empty or blank
// gets its XFM line in the first run; the second run writes nothing, and
// the scan files the message for the user here.
TEST_F(Chain, WithDashSAnEmptyOrBlankInboundMessageIsWrittenOnce) {
  for (const std::string& text : {std::string(), std::string(" \t\r\n")}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const testsupport::ScratchDir root;
    const TosserSystem s = makeSystem(root);
    gate::MessageHeader header = testsupport::makeHeader(
        {.from = "Uucp", .to = "Mara Lindqvist", .origNet = 250, .origNode = 13, .destNet = 250, .destNode = 12});
    const char subject[] = "delivery report";
    std::memset(header.subject.data(), 0, header.subject.size());
    std::memcpy(header.subject.data(), subject, sizeof subject);
    const fs::path dropped = roundtrip::dropMessage(s.netmail, header, text);

    const ProgramResult first = runZandrel(s, {"-s"});
    ASSERT_EQ(first.status, 0) << first.err;
    const roundtrip::StoredMessage remapped = roundtrip::readStoredMessage(dropped);
    EXPECT_TRUE(remapped.text.starts_with("\x01XFM 2:250/13@FIDONET\r")) << ::testing::PrintToString(remapped.text);
    const auto afterFirst = roundtrip::snapshot(s.netmail);
    const std::string log = readFile(s.root / "zandrel.log");

    const ProgramResult second = runZandrel(s, {"-s"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(roundtrip::snapshot(s.netmail), afterFirst) << "the second run changed the message";
    EXPECT_EQ(readFile(s.root / "zandrel.log"), log) << "the second run remapped again";

    const ProgramResult scanned = roundtrip::scan(s);
    ASSERT_EQ(scanned.status, 0) << scanned.out << scanned.err;
    int copies = 0;
    for (const auto& [name, m] : storedMessages(s))
      if (fs::path(name) != dropped.filename() && std::string_view(m.header.subject.data()) == subject) ++copies;
    EXPECT_EQ(copies, 1) << "filed for Mara once";
  }
}

}  // namespace
