// What Zandrel's rules read: the configuration, the run options and the
// stamp that every Via line of one run carries. Set at start-up, read-only
// afterwards.
#pragma once

#include <string>

#include "gatecommon/files/config.h"
#include "zandrel/options.h"

namespace zandrel {

struct ZandrelSettings {
  gate::GatewayConfig config;
  RunOptions options;
  std::string runStamp;
};

}  // namespace zandrel
