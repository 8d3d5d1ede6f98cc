#include "zandrel/run.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gatecommon/files/append_log.h"
#include "gatecommon/files/config.h"
#include "gatecommon/files/message_base.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/out_of_memory.h"
#include "gatecommon/run/pass.h"
#include "gatecommon/run/program_texts.h"
#include "gatecommon/run/progress.h"
#include "gatecommon/run/run_report.h"
#include "gatecommon/run/signals.h"
#include "gatecommon/run/startup.h"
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

constexpr gate::ProgramTexts texts{"zandrel", bannerLine.data(),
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

// The log, appended to and held open for the run. Whatever keeps a line
// from it is told once and makes the run end with status 4: when it does
// not open, the remap lines still reach the console.
//
// A dry run neither opens nor creates it: it only finds whether a run could
// open it, and tells the same as that run would.
class RunLog {
 public:
  RunLog(const std::string& name, gate::RunReport& report, bool dryRun)
      : name_(name), report_(report), log_(dryRun ? preview(name, report) : openForRun(name, report)) {}

  void addLine(std::string_view line) {
    if (!log_) return;
    log_->addLine(line);
    if (const gate::IoResult kept = log_->failure(); !kept) tellFailure(kept, true);
  }

  void close() {
    if (!log_) return;
    if (const gate::IoResult kept = log_->close(); !kept) tellFailure(kept, false);
    log_.reset();
  }

 private:
  static std::optional<gate::AppendLog> openForRun(const std::string& name, gate::RunReport& report) {
    gate::OpenedLog opened = gate::openAppendLog(name);
    if (!opened.log) report.fault("cannot open log " + name + ": " + opened.refusal.reason());
    return std::move(opened.log);
  }

  static std::optional<gate::AppendLog> preview(const std::string& name, gate::RunReport& report) {
    if (const gate::IoResult refusal = gate::previewAppendLog(name); !refusal)
      report.fault("cannot open log " + name + ": " + refusal.reason());
    return std::nullopt;
  }

  void tellFailure(gate::IoResult failure, bool afterProgress) {
    if (told_) return;
    told_ = true;
    const std::string message = "cannot write log " + name_ + ": " + std::strerror(failure.error);
    afterProgress ? report_.faultAfterProgress(message) : report_.fault(message);
  }

  std::string name_;
  gate::RunReport& report_;
  std::optional<gate::AppendLog> log_;
  bool told_ = false;
};

void remapAll(const gate::MessageBase& base, const ZandrelSettings& settings, RunLog& log, gate::RunReport& report,
              const gate::PassMode& mode) {
  // The rule's lines wait for the write: only a message on disk is logged.
  std::vector<RemapLine> lines;
  std::string formatted;
  const auto rule = [&](gate::MessageHeader& header, gate::MessageText& text) {
    RemapOutcome outcome = remapMessage(header, text, settings);
    lines = std::move(outcome.lines);
    // The rules only add to a text, so one write of the final image leaves
    // the file as writing after each rule would.
    return outcome.rewrite;
  };
  const auto written = [&] {
    for (const RemapLine& line : lines) {
      formatRemapLine(line, formatted);
      log.addLine(formatted);
      std::fputc('\r', stdout);
      std::fwrite(formatted.data(), 1, formatted.size(), stdout);
    }
    report.checkConsole(true);
  };
  gate::visitMessages(base, report, "\r#%d    ", rule, written, mode);
}

int run(const std::vector<std::string>& args) {
  // Progress and remap lines are many and small; the buffer is flushed to a
  // terminal at a human rate and to a file only when full.
  gate::bufferStandardOutput();
  gate::endRunOnInterrupt(texts.name);
  const gate::Start start = gate::startProgram(texts, args);
  if (start.exitStatus) return *start.exitStatus;

  const CommandLine commandLine = parseCommandLine(start.args);
  if (commandLine.usageRequested) {
    std::fputs(texts.usageText, stderr);
    return exitStatus::usage;
  }
  if (start.mode == gate::RunMode::check) return checkZandrel(texts);

  std::optional<gate::GatewayConfig> config = gate::readConfigOrComplain(texts.name);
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
  gate::RunReport report(texts.name);
  gate::MessageBase base;
  base.messageDirectory = *settings.config.messageDirectory;
  base.maxsize = settings.config.maxsize;
  // A dry run is a whole run that writes no message and no log.
  const gate::PassMode mode{.dryRun = start.mode == gate::RunMode::dryRun};
  const std::optional<gate::FileDescriptor> held = gate::holdMessageDirectory(base.messageDirectory, report, mode);
  if (!held) return exitStatus::cannotReadDirectory;
  gate::noteInterrupts();

  RunLog log(settings.config.log, report, mode.dryRun);
  int found = 0;
  if (!gate::scanMessageDirectory(base, report, found)) return exitStatus::cannotReadDirectory;
  if (found == 0) {
    std::fputs("\nNo messages to process ... Exiting ...\n", stderr);
  } else {
    remapAll(base, settings, log, report, mode);
    std::fputs("\n", stdout);
  }
  log.close();
  return report.finish();
}

}  // namespace

int runZandrel(const std::vector<std::string>& args) {
  return gate::runUntilOutOfMemory([&] { return run(args); }, "\ni've run out of memory!  aborting....\n");
}

}  // namespace zandrel
