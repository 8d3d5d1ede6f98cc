#include "zandrel/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/program_texts.h"
#include "gatecommon/run/run.h"
#include "gatecommon/run/startup_config.h"
#include "gatecommon/run/warning.h"
#include "zandrel/check.h"
#include "zandrel/options.h"
#include "zandrel/remap_line.h"
#include "zandrel/rules.h"
#include "zandrel/trace_lines.h"

namespace zandrel {
namespace {

namespace exitStatus = gate::exitStatus;

constexpr auto bannerLine = gate::joinLiterals("Zandrel; v.", gate::version, ", Internet Message Header ReMapper\n");

constexpr gate::ProgramTexts zandrelTexts{.name = "zandrel",
                                          .bannerLine = bannerLine.data(),
                                          .usageText =
                                              "\nusage: Zandrel [-i | -o] [-l] [-s]\n"
                                              "       -i  maps only inbound  messages\n"
                                              "       -o  maps only outbound messages\n"
                                              "       -l  sets LOCAL bit OFF\n\n"
                                              "       -s  sets SEAmail kludge on inbound\n\n",
                                          .longOptionsText =
                                              "long options:\n"
                                              "       --check           reads the configuration and the netmail\n"
                                              "                         directory as a run would and reports; writes\n"
                                              "                         nothing\n"
                                              "       --dry-run         shows what a run would remap; writes no\n"
                                              "                         message and no log\n"
                                              "       --quiet           writes only what names a problem\n"
                                              "       --wait SECONDS    waits at most this long for another run on\n"
                                              "                         the directory (300; 0: does not wait)\n"
                                              "       --config FILE     reads this configuration file, no other\n"
                                              "       --help            shows this text\n"
                                              "       --version         shows the release\n",
                                          .progressFormat = "\r#%d    ",
                                          .noMessagesText = "\nNo messages to process ... Exiting ...\n",
                                          .passEndText = "\n",
                                          .outOfMemoryText = "\ni've run out of memory!  aborting....\n"};

// ifmail's configuration, for the gate name's comparison with its magicname.
std::string ifmailConfigPath() {
  const char* named = std::getenv("ZANDREL_IFMAIL_CONFIG");
  return named ? named : std::string(ifmailConfigDefault);
}

std::string currentRunStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return formatRunStamp(local);
}

// Zandrel's side of the run: its options, its configuration checks, its
// rules and its remap lines.
struct ZandrelRun {
  static constexpr const gate::ProgramTexts& texts = zandrelTexts;
  std::optional<ZandrelSettings> settings;
  OwnTexts own;           // formed once the settings are
  std::string formatted;  // one buffer for every remap line

  gate::RunPlan prepare(const gate::Start& start) {
    if (const std::optional<int> refused = gate::refuseArguments(texts, start.args, argumentForm))
      return {.exitStatus = *refused};
    const CommandLine commandLine = parseCommandLine(start.args);
    gate::StartConfig started = gate::readStartConfig(texts, start);
    if (started.exitStatus) return {.exitStatus = *started.exitStatus};
    std::optional<gate::CheckReport>& report = started.check;
    std::optional<gate::GatewayConfig>& config = started.config;
    if (report) {
      gate::reportSettings(*report, *config, texts.name, {});
      gate::reportIgnoredLines(*report, *config);
    }
    // An empty mail value names no directory either.
    const bool noDirectory = !config->messageDirectory || config->messageDirectory->empty();
    if (noDirectory) {
      if (!report) {
        std::fputs("No netmail directory configured (mail key), exiting...\n", stderr);
        return {.exitStatus = exitStatus::noMailDirectory};
      }
      report->into = gate::CheckReport::Section::directory;
      report->heading("Netmail directory:");
      report->problem("no mail key names it; a run stops with status 3");
    }
    // A check names it among the settings.
    if (config->gatenameShortened && !report)
      gate::warn(texts.name, "gatename longer than " + std::to_string(gate::maxGatenameLength) + " characters, using " +
                                 config->gatename);
    // Mail for another gate name would never reach the gateway: a run says
    // so every time (the status stays what the run makes it).
    if (report) {
      reportIfmailConfig(*report, ifmailConfigPath(), config->gatename);
    } else if (const GateNameComparison compared = compareWithIfmail(ifmailConfigPath(), config->gatename);
               compared.kind == GateNameComparison::Kind::differs) {
      gate::warn(texts.name, gateNameMismatch(config->gatename, compared.text));
    }
    settings.emplace(ZandrelSettings{std::move(*config), commandLine.options, currentRunStamp()});
    own = formOwnTexts(*settings);
    gate::RunPlan plan{.maxsize = settings->config.maxsize, .log = settings->config.log};
    if (!noDirectory) plan.directory = *settings->config.messageDirectory;
    plan.check = std::move(report);
    plan.directoryHeading = "Netmail directory";
    return plan;
  }

  bool mayTake(const gate::MessageHeader& header) const { return zandrel::mayTake(header, *settings); }
  // Every rule changes what it takes: too large for one, the mail is stuck.
  bool takesWhole(const gate::MessageHeader& header) const { return mayTake(header); }

  // Mail a tosser left where no rule takes it, which a run passes over
  // without a word.
  void checkNotTaken(gate::MessageInHand& message, gate::Run& run) {
    if (!mayBeLeftByTheTosser(message.header(), *settings)) return;
    run.pass().formText();
    if (const std::optional<std::string> address = mailLeftByTheTosser(message.header(), message.text(), *settings))
      reportMailLeftByTheTosser(*run.check(), message, *address);
  }

  // The rules only add to a text, so one write of the final image leaves
  // the file as writing after each rule would.
  RemapOutcome remap(gate::MessageHeader& header, gate::MessageText& text) {
    return remapMessage(header, text, *settings, own);
  }

  // A message that rule 1 and then rule 2 took has two lines here; they are told in the order the
  // outcome holds them.
  void tellWritten(const RemapOutcome& outcome, gate::Run& run) {
    for (const RemapLine& line : outcome.lines) {
      formatRemapLine(line, formatted);
      run.tellRemapLine(formatted);
    }
  }
};

}  // namespace

int runZandrel(const std::vector<std::string>& args) {
  // Lives on this frame for the whole run, since it carries the settings from prepare to the calls
  // for each message.
  ZandrelRun program;
  return gate::runProgram(program, args);
}

}  // namespace zandrel
