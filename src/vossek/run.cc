#include "vossek/run.h"

#include <cstdio>
#include <new>

#include "gatecommon/ascii.h"
#include "gatecommon/command_line.h"
#include "gatecommon/config.h"
#include "gatecommon/message_base.h"
#include "vossek/reply_remap.h"

namespace vossek {
namespace {

constexpr const char* bannerLine = "Vossek v.1.26a; Newsgroup Reply Remapper;\n";
constexpr const char* authorshipLine = "Free software for FidoNet gateway systems; no warranty.\n";
constexpr const char* usageText = "usage: Vossek directory newsgroupname\n";

void runLoop(const gate::MessageBase& base, const VossekSettings& settings) {
  gate::ProgressFlusher progress(stdout);
  gate::MessageRecord record;
  for (int number = base.firstNumber; number <= base.highestNumber; ++number) {
    if (!base.presenceTable[number]) continue;
    std::printf("\r#%d", number);
    progress.tick();
    std::optional<std::string> text = gate::readMessage(base, record, number);
    if (!text || !remapReply(record.header, *text, settings)) continue;
    const gate::WriteResult written = gate::writeMessage(base, record, number, *text);
    if (written.status == gate::WriteStatus::failed) {
      std::fflush(stdout);
      std::fprintf(stderr, "\rvossek: %s\n", gate::describeWriteFailure(base, number, written).c_str());
    }
  }
}

int run(const std::vector<std::string>& args) {
  // Progress texts are many and small; see ProgressFlusher.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  switch (gate::findLongOption(args)) {
    case gate::LongOption::help:
      std::fputs(usageText, stdout);
      return exitStatus::ok;
    case gate::LongOption::version:
      std::fputs(bannerLine, stdout);
      return exitStatus::ok;
    case gate::LongOption::none: break;
  }
  std::fputs(bannerLine, stderr);
  std::fputs(authorshipLine, stderr);

  // The configuration comes first: without it nothing else is looked at.
  std::optional<gate::GatewayConfig> config = gate::readConfig(gate::configSearchFromEnvironment());
  if (!config) {
    std::fputs("Cannot find Zandrel.CFG, exiting...\n", stderr);
    return exitStatus::noConfiguration;
  }
  if (args.empty()) {
    std::fputs(usageText, stderr);
    return exitStatus::usage;
  }
  VossekSettings settings{std::move(config->akaList), std::nullopt};
  if (args.size() > 1) {
    if (args[1].size() > maxNewsgroupLength) {
      std::fprintf(stderr, "vossek: newsgroup name longer than %zu characters: %s\n", maxNewsgroupLength,
                   args[1].c_str());
      return exitStatus::usage;
    }
    settings.newsgroupName = gate::lowerAscii(args[1]);
  }

  gate::MessageBase base;
  base.messageDirectory = args[0];
  base.maxsize = config->maxsize;
  if (gate::scanMessageDir(base) == 0) {
    std::fputs("No messages to process\n", stderr);
    return exitStatus::ok;
  }
  runLoop(base, settings);
  std::fputs("\r              \n", stdout);
  return exitStatus::ok;
}

}  // namespace

int runVossek(const std::vector<std::string>& args) {
  try {
    return run(args);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("\nOut of memory ... Buy more!\n", stderr);
    return exitStatus::outOfMemory;
  }
}

}  // namespace vossek
