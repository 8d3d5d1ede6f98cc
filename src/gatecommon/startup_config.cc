#include "gatecommon/startup_config.h"

#include <cstdio>

namespace gate {

std::optional<GatewayConfig> readConfigOrComplain() {
  std::optional<GatewayConfig> config = readConfig(configSearchFromEnvironment());
  if (!config) std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr);
  return config;
}

}  // namespace gate
