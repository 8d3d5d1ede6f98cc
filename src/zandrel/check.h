// What zandrel's --check adds to the run that only looks: the mail a tosser
// left where no rule takes it, and whether the gate name is the one the
// gateway takes mail for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gatecommon/files/message_base.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/run/check_report.h"
#include "zandrel/settings.h"

namespace zandrel {

// Where ifmail keeps its configuration, unless the environment's
// ZANDREL_IFMAIL_CONFIG names another file (or, set empty, none).
inline constexpr std::string_view ifmailConfigDefault = "/etc/ifmail/config";

// Mail a FidoNet user sent to the gateway through another system, which a
// tosser wrote into the netmail directory as received mail (Sent, not
// Local) to this system: no rule takes it, and it stays there. The first
// looks at the header alone; the second, for a message it lets through,
// gives the address it was meant for (the To name, or the "To:" line of
// mail to the gateway itself), or nothing when this system readdressed it.
bool mayBeLeftByTheTosser(const gate::MessageHeader& header, const ZandrelSettings& settings);
std::optional<std::string> mailLeftByTheTosser(const gate::MessageHeader& header, std::string_view text,
                                               const ZandrelSettings& settings);

// The check's problem for such a message, named as a message problem.
void reportMailLeftByTheTosser(gate::CheckReport& report, const gate::MessageInHand& message,
                               const std::string& address);

// The value of the last "magicname" line of an ifmail configuration: the
// name its gateway takes mail for. Nothing when there is none.
std::optional<std::string> ifmailMagicname(std::string_view configText);

// The gate name held against the magicname of ifmail's configuration, the
// file `path` names (none when empty).
struct GateNameComparison {
  enum class Kind { noIfmail, unreadable, noMagicname, same, differs };
  Kind kind = Kind::noIfmail;
  std::string text;  // why it cannot be read, or the magicname
};
GateNameComparison compareWithIfmail(const std::string& path, const std::string& gatename);

// "gatename <g> is not ifmail's magicname <m>: ...; set gatename <m>", for
// the run's warning and the check's problem alike.
std::string gateNameMismatch(const std::string& gatename, const std::string& magicname);

// The gateway's section of the report: ifmail's configuration (the file
// `path` names; none when empty), and a gate name other than its magicname
// as a problem.
void reportIfmailConfig(gate::CheckReport& report, const std::string& path, const std::string& gatename);

}  // namespace zandrel
