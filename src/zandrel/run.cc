#include "zandrel/run.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "gatecommon/config.h"
#include "gatecommon/exit_status.h"
#include "gatecommon/message_base.h"
#include "gatecommon/out_of_memory.h"
#include "gatecommon/posix_file.h"
#include "gatecommon/program_texts.h"
#include "gatecommon/run_loop.h"
#include "gatecommon/startup.h"
#include "gatecommon/startup_config.h"
#include "gatecommon/warning.h"
#include "zandrel/options.h"
#include "zandrel/remap_log.h"
#include "zandrel/rules.h"
#include "zandrel/trace_lines.h"

namespace zandrel {
namespace {

namespace exitStatus = gate::exitStatus;

constexpr auto bannerLine = gate::joinLiterals("Zandrel; v.", gate::version, ", Internet Message Header ReMapper\n");

constexpr gate::ProgramTexts texts{
    "zandrel",
    bannerLine.data(),
    "\nusage: Zandrel [-i | -o] [-l] [-s]\n"
    "       -i  maps only inbound  messages\n"
    "       -o  maps only outbound messages\n"
    "       -l  sets LOCAL bit OFF\n\n"
    "       -s  sets SEAmail kludge on inbound\n\n"};

std::string currentRunStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return formatRunStamp(local);
}

// The log is appended to and held open for the run. When it does not open
// the run goes on: the remap lines still reach the console.
std::optional<gate::AppendLog> openLog(const std::string& name) {
  gate::OpenedLog opened = gate::openAppendLog(name);
  if (!opened.log) gate::warn(texts.name, "cannot open log " + name + ": " + opened.refusal.reason());
  return std::move(opened.log);
}

void remapAll(const gate::MessageBase& base, const ZandrelSettings& settings, gate::AppendLog* log) {
  gate::visitMessages(base, texts, "\r#%d    ", [&](gate::MessageHeader& header, std::string& text) {
    const RemapOutcome outcome = remapMessage(header, text, settings);
    for (const RemapLine& line : outcome.lines) {
      const std::string formatted = formatRemapLine(line);
      if (log) log->addLine(formatted);
      std::fputc('\r', stdout);
      std::fputs(formatted.c_str(), stdout);
    }
    // The rules only add to a text, so one write of the final image leaves
    // the file as writing after each rule would.
    return outcome.rewrite;
  });
}

int run(const std::vector<std::string>& args) {
  // Progress and remap lines are many and small; the buffer is flushed to a
  // terminal at a human rate and to a file only when full.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (const std::optional<int> status = gate::startProgram(texts, args)) return *status;

  const CommandLine commandLine = parseCommandLine(args);
  if (commandLine.usageRequested) {
    std::fputs(texts.usageText, stderr);
    return exitStatus::usage;
  }

  std::optional<gate::GatewayConfig> config = gate::readConfigOrComplain();
  if (!config) return exitStatus::noConfiguration;
  // An empty mail value names no directory either.
  if (!config->messageDirectory || config->messageDirectory->empty()) {
    std::fputs("No netmail directory configured (mail key), exiting...\n", stderr);
    return exitStatus::noMailDirectory;
  }
  if (config->gatenameShortened)
    gate::warn(texts.name, "gatename longer than " + std::to_string(gate::maxGatenameLength) + " characters, using " +
                               config->gatename);

  const ZandrelSettings settings{std::move(*config), commandLine.options, currentRunStamp()};
  std::optional<gate::AppendLog> log = openLog(settings.config.log);

  gate::MessageBase base;
  base.messageDirectory = *settings.config.messageDirectory;
  base.maxsize = settings.config.maxsize;
  if (gate::scanMessageDir(base) == 0) {
    std::fputs("\nNo messages to process ... Exiting ...\n", stderr);
  } else {
    remapAll(base, settings, log ? &*log : nullptr);
    std::fputs("\n", stdout);
  }
  // Whether every line reached the log; not yet part of the exit status.
  [[maybe_unused]] const gate::IoResult logKept = log ? log->close() : gate::IoResult{};
  return exitStatus::ok;
}

}  // namespace

int runZandrel(const std::vector<std::string>& args) {
  return gate::runUntilOutOfMemory([&] { return run(args); }, "\ni've run out of memory!  aborting....\n");
}

}  // namespace zandrel
