#include "gatecommon/run/startup_config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/config_mistakes.h"
#include "gatecommon/run/warning.h"

namespace gate {

ConfigSearch configSearchFor(const Start& start) {
  ConfigSearch search = configSearchFromEnvironment();
  search.configOption = start.configFile;
  return search;
}

std::optional<GatewayConfig> readConfigOrComplain(std::string_view program, const ConfigSearch& search) {
  ConfigRead read = readConfig(search);
  switch (read.status) {
    case ConfigFileStatus::found: warnLinesNotTaken(program, read.path, read.config); return std::move(read.config);
    case ConfigFileStatus::notFound:
      warnCandidatesThere(program, read.passedOver);
      std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr);
      break;
    case ConfigFileStatus::namedFileUnusable: warn(program, namedFileError(read)); break;
    case ConfigFileStatus::readFailed:
      warn(program, "cannot read " + printable(read.path) + ": " + std::strerror(read.error));
      break;
  }
  return std::nullopt;
}

}  // namespace gate
