#include "gatecommon/run/startup_config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gatecommon/run/warning.h"

namespace gate {

std::optional<GatewayConfig> readConfigOrComplain(std::string_view program) {
  ConfigRead read = readConfig(configSearchFromEnvironment());
  switch (read.status) {
    case ConfigFileStatus::found: return std::move(read.config);
    case ConfigFileStatus::notFound: std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr); break;
    case ConfigFileStatus::readFailed:
      warn(program, "cannot read " + read.path + ": " + std::strerror(read.error));
      break;
  }
  return std::nullopt;
}

}  // namespace gate
