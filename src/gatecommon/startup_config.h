// The configuration as a program starts: read once, or one line on standard
// error saying that there is none.
#pragma once

#include <optional>

#include "gatecommon/config.h"

namespace gate {

// The configuration; std::nullopt, after "Cannot find Zandrel.CFG,
// exiting..." on standard error, when no candidate file opens.
std::optional<GatewayConfig> readConfigOrComplain();

}  // namespace gate
