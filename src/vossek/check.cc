/*
 * Writes the part of a check report that concerns the configuration and, when a second argument is
 * given, shows the newsgroup name in small letters, as a run puts it into messages.
 */
#include "vossek/check.h"

#include <string_view>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/exit_status.h"
#include "vossek/settings.h"

namespace vossek {
namespace {

// The settings of zandrel.cfg that Vossek has no use for.
constexpr std::string_view notRead[] = {"mail", "log", "uname", "gatename", "files"};

}  // namespace

void reportVossekSettings(gate::CheckReport& report, const gate::GatewayConfig& config,
                          const std::vector<std::string>& args) {
  gate::reportSettings(report, config, "vossek", notRead);
  gate::reportIgnoredLines(report, config);
  // args[0] is the directory; without a name behind it there is nothing more to report.
  if (args.size() < 2) return;
  report.heading("Newsgroup name: " + gate::printable(gate::lowerAscii(args[1])));
  if (args[1].size() > maxNewsgroupLength)
    report.problem("longer than " + std::to_string(maxNewsgroupLength) + " characters; a run refuses it with status " +
                   std::to_string(gate::exitStatus::usage));
}

}  // namespace vossek
