// What vossek's --check reports before its run that only looks: the
// settings it reads, and the newsgroup name of its command line.
#pragma once

#include <string>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/run/check_report.h"

namespace vossek {

// The settings (those vossek does not read marked as such), the lines not
// taken as written and the newsgroup name, when one is given: a name too
// long for the From name is a problem, as a run refuses it.
void reportVossekSettings(gate::CheckReport& report, const gate::GatewayConfig& config,
                          const std::vector<std::string>& args);

}  // namespace vossek
