#include "vossek/run.h"

#include <cstdio>

#include "gatecommon/ascii.h"
#include "gatecommon/command_line.h"
#include "gatecommon/config.h"
#include "gatecommon/message_base.h"
#include "gatecommon/run_loop.h"
#include "vossek/reply_remap.h"

namespace vossek {
namespace {

namespace exitStatus = gate::exitStatus;

constexpr gate::ProgramTexts texts{"vossek", "Vossek v.1.26a; Newsgroup Reply Remapper;\n",
                                   "usage: Vossek directory newsgroupname\n"};

int run(const std::vector<std::string>& args) {
  // Progress texts are many and small; see ProgressFlusher.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (const std::optional<int> status = gate::startProgram(texts, args)) return *status;

  // The configuration comes first: without it nothing else is looked at.
  std::optional<gate::GatewayConfig> config = gate::readConfigOrComplain();
  if (!config) return exitStatus::noConfiguration;
  if (args.empty()) {
    std::fputs(texts.usageText, stderr);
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
  gate::visitMessages(base, texts, "\r#%d", [&](gate::MessageHeader& header, std::string& text) {
    return remapReply(header, text, settings);
  });
  std::fputs("\r              \n", stdout);
  return exitStatus::ok;
}

}  // namespace

int runVossek(const std::vector<std::string>& args) {
  return gate::runUntilOutOfMemory([&] { return run(args); }, "\nOut of memory ... Buy more!\n");
}

}  // namespace vossek
