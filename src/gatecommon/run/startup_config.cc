/*
 * Finds and reads the configuration in the way the start mode asks for. readStartConfig builds the
 * search from the Start, then either goes through readConfigOrComplain, which tells its complaints
 * as warnings, or fills a check report from its own read. In both modes config is filled only when
 * exitStatus is not set.
 */
#include "gatecommon/run/startup_config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/config_mistakes.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/warning.h"

namespace gate {

ConfigSearch configSearchFor(const Start& start) {
  ConfigSearch search = configSearchFromEnvironment();
  search.configOption = start.configFile;
  return search;
}

std::optional<GatewayConfig> readConfigOrComplain(std::string_view program, const ConfigSearch& search) {
  ConfigRead read = readConfig(search);
  if (read.file.status != ConfigFileStatus::found) {
    tellNoConfiguration(program, read);
    return std::nullopt;
  }
  warnLinesNotTaken(program, read.file.path, read.config);
  // A member of a local is not moved from implicitly on return, so without std::move the whole
  // configuration would be copied; the warnings above have to be done with it by now.
  return std::move(read.config);
}

StartConfig readStartConfig(const ProgramTexts& texts, const Start& start) {
  const ConfigSearch search = configSearchFor(start);
  StartConfig started;
  if (start.mode != RunMode::check) {
    started.config = readConfigOrComplain(texts.name, search);
    if (!started.config) started.exitStatus = exitStatus::noConfiguration;
    return started;
  }
  CheckReport& report = started.check.emplace();
  ConfigRead read = readConfig(search);
  reportConfigFile(report, read);
  started.exitStatus = endWithoutConfiguration(report, read, texts);
  // Moved out last, because the report and the status are both formed from this read.
  if (!started.exitStatus) started.config = std::move(read.config);
  return started;
}

void tellNoConfiguration(std::string_view program, const ConfigRead& read) {
  switch (read.file.status) {
    case ConfigFileStatus::notFound:
      warnCandidatesThere(program, read.file.passedOver);
      std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr);
      break;
    case ConfigFileStatus::namedFileUnusable: warn(program, namedFileError(read)); break;
    case ConfigFileStatus::readFailed:
    case ConfigFileStatus::found:
      warn(program, "cannot read " + printable(read.file.path) + ": " + read.file.failure.reason());
      break;
  }
}

}  // namespace gate
