/*
 * Checks the configuration and arguments of a Vossek run and gathers the findings in one
 * CheckReport. The configuration is read and reported first, and without a usable one the check
 * ends there. Settings, newsgroup name and message directory follow, and finishCheck turns the
 * report into the exit status.
 */
#include "vossek/check.h"

#include <cstdio>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/format/ascii.h"
#include "gatecommon/run/check_report.h"
#include "gatecommon/run/exit_status.h"
#include "vossek/settings.h"

namespace vossek {

namespace {

// The settings of zandrel.cfg that Vossek has no use for.
constexpr std::string_view notRead[] = {"mail", "log", "uname", "gatename", "files"};

}  // namespace

int checkVossek(const gate::ProgramTexts& texts, const std::vector<std::string>& args,
                const gate::ConfigSearch& search) {
  // As in a run, the configuration comes before the arguments.
  const gate::ConfigRead read = gate::readConfig(search);
  gate::CheckReport report;
  gate::reportConfigFile(report, read);
  if (const std::optional<int> status = gate::endWithoutConfiguration(report, read, texts)) return *status;
  // args[0] is used below as the message directory, so an empty list has to end here.
  if (args.empty()) {
    std::fputs(texts.usageText, stderr);
    return gate::exitStatus::usage;
  }

  gate::reportSettings(report, read.config, texts.name, notRead);
  gate::reportIgnoredLines(report, read.config);
  if (args.size() > 1) {
    report.text += "Newsgroup name: " + gate::printable(gate::lowerAscii(args[1])) + '\n';
    // A name of exactly maxNewsgroupLength passes; a longer one is noted and the check goes on to
    // the directory.
    if (args[1].size() > maxNewsgroupLength)
      report.problem("longer than " + std::to_string(maxNewsgroupLength) +
                     " characters; a run refuses it with status 1");
  }
  gate::reportMessageDirectory(report, "Message area", args[0], read.config.maxsize);
  return gate::finishCheck(report, texts);
}

}  // namespace vossek
