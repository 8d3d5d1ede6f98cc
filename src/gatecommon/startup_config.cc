#include "gatecommon/startup_config.h"

#include <cstdio>
#include <utility>

namespace gate {

std::optional<GatewayConfig> readConfigOrComplain() {
  ConfigRead read = readConfig(configSearchFromEnvironment());
  if (read.status == ConfigFileStatus::notFound) {
    std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr);
    return std::nullopt;
  }
  // A read error still ends the file where it happened.
  return std::move(read.config);
}

}  // namespace gate
