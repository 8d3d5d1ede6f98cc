// zandrel --check: the configuration as a run reads it, the netmail
// directory and the log, reported on standard output. Nothing is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/run/program_texts.h"
#include "zandrel/settings.h"

namespace zandrel {

// Where ifmail keeps its configuration, unless the environment's
// ZANDREL_IFMAIL_CONFIG names another file (or, set empty, none).
inline constexpr std::string_view ifmailConfigDefault = "/etc/ifmail/config";

// The exit status: 0 when nothing is wrong, 2 when the report names a
// problem, 255 when no configuration file can be found or read. `search`:
// where the run would look for its configuration.
int checkZandrel(const gate::ProgramTexts& texts, const gate::ConfigSearch& search);

// Mail a FidoNet user sent to the gateway through another system, which a
// tosser wrote into the netmail directory as received mail (Sent, not
// Local) to this system: no rule takes it, and it stays there. The address
// it was meant for (the To name, or the "To:" line of mail to the gateway
// itself), or nothing when the message is not such mail or this system
// readdressed it.
std::optional<std::string> mailLeftByTheTosser(const gate::MessageHeader& header, std::string_view text,
                                               const ZandrelSettings& settings);

// The value of the last "magicname" line of an ifmail configuration: the
// name its gateway takes mail for. Nothing when there is none.
std::optional<std::string> ifmailMagicname(std::string_view configText);

}  // namespace zandrel
