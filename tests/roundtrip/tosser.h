// A FidoNet system in a scratch directory, run by a real tosser (crashmail)
// beside our two programs: its inbound, outbound and message areas, the
// tosser's configuration for tossing and for scanning, and zandrel.cfg.
//
// This system is 2:250/12@fidonet with a second address 2:251/99, uname
// "ravenhill", gate name "Gateway". Its one link is the uplink 2:250/99; all
// netmail leaves through it. Areas: the netmail directory, the newsgroup
// areas GATE.NEWS (news/) and GATE.GROUP (group/), and BAD.
//
// A system made with a gateway node puts the Internet gateway (iftoss) on a
// node of its own, 2:250/13: zandrel's primary address, ahead of the two
// addresses the tosser owns. The tosser's scan routes netmail for it into a
// packet of its own, which iftoss turns into RFC 822 mail for a stand-in
// sendmail that records what it is handed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "roundtrip/packet.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace roundtrip {

inline constexpr FidoAddress ownAddress{2, 250, 12, 0};
inline constexpr FidoAddress secondAddress{2, 251, 99, 0};
inline constexpr FidoAddress uplink{2, 250, 99, 0};
inline constexpr FidoAddress gatewayNode{2, 250, 13, 0};

// The executable `name` in a directory of PATH, if there is one.
std::optional<std::filesystem::path> findOnPath(std::string_view name);

struct TosserSystem {
  std::filesystem::path crashmail;  // the tosser's executable
  std::filesystem::path root;
  std::filesystem::path inbound, outbound, packets, temp;
  std::filesystem::path netmail, news, group, bad;
  std::filesystem::path tossConfig, scanConfig, gatewayConfig;
  // With a gateway node only: iftoss, its configuration, and where the
  // stand-in sendmail records each mail.
  std::filesystem::path iftoss, iftossConfig, delivered;
};

// Lays out the system under `root`, which must exist, and writes the
// configurations.
TosserSystem makeTosserSystem(const std::filesystem::path& crashmail, const std::filesystem::path& root);

// The same with the gateway node; `gatename` is zandrel's gate name and
// iftoss's magicname.
TosserSystem makeGatewaySystem(const std::filesystem::path& crashmail, const std::filesystem::path& iftoss,
                               const std::filesystem::path& root, std::string_view gatename);

// Writes the toss configuration again with `filter` (crashmail FILTER lines
// and their commands) among its settings, and NOROUTE only if `noroute`.
void setTossFilter(const TosserSystem& system, std::string_view filter, bool noroute);

// Debian's iftoss, if it is installed.
std::optional<std::filesystem::path> findIftoss();

// Feeds every packet the scans left for the gateway node to iftoss, one
// after the other, and removes it; the first failing run's result, or the
// last one.
testsupport::ProgramResult gatewayToss(const TosserSystem& system);

// What iftoss handed the stand-in sendmail: its arguments (the envelope
// recipient last) and the message on its standard input.
struct DeliveredMail {
  std::vector<std::string> args;
  std::string message;
};
std::vector<DeliveredMail> deliveredMail(const TosserSystem& system);

// Puts a packet into the inbound directory under the next free name.
void putInbound(const TosserSystem& system, const Packet& packet);

// crashmail TOSS and crashmail SCAN, each with its own configuration.
testsupport::ProgramResult toss(const TosserSystem& system);
testsupport::ProgramResult scan(const TosserSystem& system);

// Every packet the scans so far have left for the uplink (not for the
// gateway node): the unpacked
// netmail in the outbound directory and the echomail packets.
std::vector<Packet> exportedPackets(const TosserSystem& system);
// Their messages, in the order of the packets' names.
std::vector<PackedMessage> exportedMessages(const TosserSystem& system);

// A stored message as a file holds it: the header and the text up to its NUL.
struct StoredMessage {
  gate::MessageHeader header;
  std::string text;
};
StoredMessage readStoredMessage(const std::filesystem::path& path);

// Writes a message as the gateway or an editor drops it: under the name
// "<n>.msg" (or `extension` instead of "msg"), n one above the highest
// number present and at least 2, and returns the file's path.
std::filesystem::path dropMessage(const std::filesystem::path& area, const gate::MessageHeader& header,
                                  std::string_view text, std::string_view extension = "msg");

// Name and bytes of every file in a directory.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory);

// The lines of a message text. A CR ends a line; an LF right behind it
// belongs to that line end. Empty lines at the end are dropped.
std::vector<std::string> textLines(std::string_view text);

// "word word ...", n of them: a paragraph for the wrap to break.
inline std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += i ? " word" : "word";
  return text;
}

}  // namespace roundtrip
