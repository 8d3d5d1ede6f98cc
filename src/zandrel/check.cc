#include "zandrel/check.h"

#include <cstdio>

#include "gatecommon/files/config.h"
#include "gatecommon/run/check_report.h"
#include "gatecommon/run/exit_status.h"

namespace zandrel {

int checkZandrel(const gate::ProgramTexts& texts, const gate::ConfigSearch& search) {
  const gate::ConfigRead read = gate::readConfig(search);
  gate::CheckReport report;
  gate::reportConfigFile(report, read);
  if (const std::optional<int> status = gate::endWithoutConfiguration(report, read, texts)) return *status;

  const gate::GatewayConfig& config = read.config;
  gate::reportSettings(report, config, texts.name, {});
  gate::reportIgnoredLines(report, config);
  if (!config.messageDirectory || config.messageDirectory->empty()) {
    report.text += "Netmail directory:\n";
    report.problem("no mail key names it; a run stops with status 3");
  } else {
    gate::reportMessageDirectory(report, "Netmail directory", *config.messageDirectory, config.maxsize);
  }
  gate::reportLog(report, config.log);
  return gate::finishCheck(report, texts);
}

}  // namespace zandrel
