// The configuration as a program starts: read once, or one line on standard
// error saying why there is none.
#pragma once

#include <optional>
#include <string_view>

#include "gatecommon/files/config.h"

namespace gate {

// The configuration; std::nullopt, after one line on standard error, when
// no candidate file opens ("Cannot find Zandrel.CFG, exiting...") or the
// first that opens cannot be read to its end ("<program>: cannot read
// <file>: <reason>"): settings cut short by a read error would make a run
// treat this system's own mail as foreign.
std::optional<GatewayConfig> readConfigOrComplain(std::string_view program);

}  // namespace gate
