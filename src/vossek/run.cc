#include "vossek/run.h"

#include <cstdio>

#include "gatecommon/format/ascii.h"
#include "gatecommon/files/config.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/signals.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/run/out_of_memory.h"
#include "gatecommon/run/program_texts.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/pass.h"
#include "gatecommon/run/run_report.h"
#include "gatecommon/run/startup.h"
#include "gatecommon/run/startup_config.h"
#include "gatecommon/run/warning.h"
#include "vossek/check.h"
#include "vossek/reply_remap.h"
#include "vossek/settings.h"

namespace vossek {
namespace {

namespace exitStatus = gate::exitStatus;

constexpr auto bannerLine = gate::joinLiterals("Vossek v.", gate::version, "; Newsgroup Reply Remapper;\n");

constexpr gate::ProgramTexts texts{"vossek", bannerLine.data(), "usage: Vossek directory newsgroupname\n"};

int run(const std::vector<std::string>& arguments) {
  // Progress texts are many and small; see ProgressFlusher.
  gate::bufferStandardOutput();
  gate::endRunOnInterrupt(texts.name);
  const gate::Start start = gate::startProgram(texts, arguments);
  if (start.exitStatus) return *start.exitStatus;
  if (const std::optional<int> refused = gate::refuseArguments(texts, start.args, argumentForm)) return *refused;
  if (start.mode == gate::RunMode::check) return checkVossek(texts, start.args, gate::configSearchFor(start));
  const std::vector<std::string>& args = start.args;

  // The configuration comes first: without it nothing else is looked at.
  std::optional<gate::GatewayConfig> config = gate::readConfigOrComplain(texts.name, gate::configSearchFor(start));
  if (!config) return exitStatus::noConfiguration;
  if (args.empty()) {
    std::fputs(texts.usageText, stderr);
    return exitStatus::usage;
  }
  VossekSettings settings{std::move(config->akaList), std::nullopt};
  if (args.size() > 1) {
    if (args[1].size() > maxNewsgroupLength) {
      gate::warn(texts.name,
                 "newsgroup name longer than " + std::to_string(maxNewsgroupLength) + " characters: " + args[1]);
      return exitStatus::usage;
    }
    settings.newsgroupName = gate::lowerAscii(args[1]);
  }

  gate::RunReport report(texts.name);
  gate::MessageBase base;
  base.messageDirectory = args[0];
  base.maxsize = config->maxsize;
  // A dry run is a whole run that writes nothing; it names each message a
  // run would change.
  gate::PassMode mode;
  mode.dryRun = start.mode == gate::RunMode::dryRun;
  mode.wouldChange = [&](int number) {
    const std::string path = gate::printable(gate::messagePath(base, number).value_or(""));
    std::printf("\r%s would change\n", path.c_str());
  };
  const std::optional<gate::FileDescriptor> held = gate::holdMessageDirectory(base.messageDirectory, report, mode);
  if (!held) return exitStatus::cannotReadDirectory;
  gate::noteInterrupts();

  int found = 0;
  if (!gate::scanMessageDirectory(base, report, found)) return exitStatus::cannotReadDirectory;
  if (found == 0) {
    std::fputs("No messages to process\n", stderr);
  } else {
    const auto rule = [&](gate::MessageHeader& header, gate::MessageText& text) {
      return remapReply(header, text, settings);
    };
    gate::visitMessages(base, report, "\r#%d", rule, {}, mode);
    std::fputs("\r              \n", stdout);
  }
  return report.finish();
}

}  // namespace

int runVossek(const std::vector<std::string>& args) {
  return gate::runUntilOutOfMemory([&] { return run(args); }, "\nOut of memory ... Buy more!\n");
}

}  // namespace vossek
