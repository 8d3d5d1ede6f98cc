/*
 * Hands gate::runProgram a program object that turns the arguments and the configuration into a
 * run plan and then decides about each message. prepare fills settings, which the methods for a
 * single message read and leave unchanged, so their answers mean something only after it has
 * succeeded. An early return from prepare carries an exit status in place of a directory. The
 * decisions themselves come from the reply remap functions; the object passes header, text and
 * settings on to them.
 */
#include "vossek/run.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "gatecommon/files/config.h"
#include "gatecommon/format/ascii.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/program_texts.h"
#include "gatecommon/run/run.h"
#include "gatecommon/run/startup_config.h"
#include "gatecommon/run/warning.h"
#include "vossek/check.h"
#include "vossek/reply_remap.h"
#include "vossek/settings.h"

namespace vossek {
namespace {

namespace exitStatus = gate::exitStatus;

// A named constant, as vossekTexts holds a pointer into it: the array has to live as long as the
// texts do.
constexpr auto bannerLine = gate::joinLiterals("Vossek v.", gate::version, "; Newsgroup Reply Remapper;\n");

constexpr gate::ProgramTexts vossekTexts{.name = "vossek",
                                         .bannerLine = bannerLine.data(),
                                         .usageText = "usage: Vossek directory newsgroupname\n",
                                         .longOptionsText =
                                             "long options:\n"
                                             "       --check           reads the configuration and the area as a\n"
                                             "                         run would and reports; writes nothing\n"
                                             "       --dry-run         shows what a run would change; writes no\n"
                                             "                         message\n"
                                             "       --quiet           writes only what names a problem\n"
                                             "       --wait SECONDS    waits at most this long for another run on\n"
                                             "                         the area (300; 0: does not wait)\n"
                                             "       --config FILE     reads this configuration file, no other\n"
                                             "       --help            shows this text\n"
                                             "       --version         shows the release\n",
                                         .progressFormat = "\r#%d",
                                         .noMessagesText = "No messages to process\n",
                                         .passEndText = "\r              \n",
                                         .outOfMemoryText = "\nOut of memory ... Buy more!\n"};

struct Decision {
  bool rewrite = false;
};

// Vossek's side of the run: the area and newsgroup name of its command
// line, and its rule. It tells nothing of a message it wrote.
struct VossekRun {
  static constexpr const gate::ProgramTexts& texts = vossekTexts;
  VossekSettings settings;

  gate::RunPlan prepare(const gate::Start& start) {
    const std::vector<std::string>& args = start.args;
    if (const std::optional<int> refused = gate::refuseArguments(texts, args, argumentForm))
      return {.exitStatus = *refused};
    // The configuration comes first: without it nothing else is looked at.
    gate::StartConfig started = gate::readStartConfig(texts, start);
    // From here on config is dereferenced without a test: a start that gives no exit status has to
    // hold a configuration.
    if (started.exitStatus) return {.exitStatus = *started.exitStatus};
    // References, not copies: the report and the address list are moved out of started at the end.
    std::optional<gate::CheckReport>& report = started.check;
    std::optional<gate::GatewayConfig>& config = started.config;
    // args[0] is read for the plan below, so an empty list must not get past this point.
    if (args.empty()) {
      std::fputs(texts.usageText, stderr);
      return {.exitStatus = exitStatus::usage};
    }
    // The report reads the configuration, so this comes before the address list is moved out of
    // it.
    if (report) reportVossekSettings(*report, *config, args);
    if (args.size() > 1) {
      // The size counts bytes, and a name of exactly maxNewsgroupLength passes. In a check an
      // overlong name does not end the start: the report has named it as a problem already, and
      // the plan is still returned.
      if (args[1].size() > maxNewsgroupLength && !report) {
        gate::warn(texts.name,
                   "newsgroup name longer than " + std::to_string(maxNewsgroupLength) + " characters: " + args[1]);
        return {.exitStatus = exitStatus::usage};
      }
      settings.newsgroupName = gate::lowerAscii(args[1]);
    }
    // Only the list is moved out; maxsize is still read from the same configuration below.
    settings.akaList = std::move(config->akaList);
    return {.directory = args[0],
            .maxsize = config->maxsize,
            .dryRunNamesChanges = true,
            .check = std::move(report),
            .directoryHeading = "Message area"};
  }

  bool mayTake(const gate::MessageHeader& header) const { return vossek::mayTake(header); }
  // A reply left unremapped loses its way back; a line left unwrapped
  // costs nothing but looks.
  bool takesWhole(const gate::MessageHeader& header) const { return takesForReply(header, settings); }

  Decision remap(gate::MessageHeader& header, gate::MessageText& text) { return {remapReply(header, text, settings)}; }

  void tellWritten(const Decision&, gate::Run&) {}
};

}  // namespace

int runVossek(const std::vector<std::string>& args) {
  VossekRun program;
  return gate::runProgram(program, args);
}

}  // namespace vossek
