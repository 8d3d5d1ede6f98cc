// What both programs do first: answer --help and --version, refuse any other
// long option they do not know, or write the banner and the authorship line
// and tell which of the sysop's test modes was asked for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/files/io/run_lock.h"
#include "gatecommon/run/program_texts.h"

namespace gate {

// An argument that begins with "--", in any case. Anything else is none: a
// program reads it as it always has.
enum class LongOption { none, help, version, check, dryRun, wait, config, quiet, unknown };
LongOption longOptionOf(std::string_view arg);

// --check reads the configuration and looks at the directory and the log;
// --dry-run goes through every message as a run would. Neither writes.
enum class RunMode { run, check, dryRun };

struct Start {
  std::optional<int> exitStatus;  // set when the program is to end now with it
  RunMode mode = RunMode::run;
  // --wait SECONDS (or --wait=SECONDS): how long a run waits for another
  // that holds its directory; 0 does not wait.
  int waitSeconds = defaultLockWaitSeconds;
  std::vector<std::string> args;  // the arguments without the long options
  // --config FILE or --config=FILE: the one configuration file.
  std::optional<std::string> configFile;
  // --quiet: nothing on the console but the lines that name a problem (no
  // banner, progress, remap lines, "No messages to process"). The log and
  // the exit status are as they would be; a check is not quieter.
  bool quiet = false;
};

// --help or --version (the first of them among the arguments) is answered on
// standard output, before anything else. Otherwise the banner goes to
// standard error (not with --quiet, but for a check); then an unknown long
// option, or --check with --dry-run, is refused with one line and the usage
// text on standard error, status 1; so is --config without a file name, or
// given twice.
Start startProgram(const ProgramTexts& texts, const std::vector<std::string>& args);

// What a program takes behind its long options: its options, and how many
// other arguments (operands).
struct ArgumentForm {
  bool (*isOption)(std::string_view arg);
  bool (*asksForUsage)(std::string_view arg);  // only ever an option
  std::size_t operands = 0;
};

// -h or -?: what both programs take as a usage request.
bool isHelpOption(std::string_view arg);

// Before anything else is read: a usage request among the arguments gives
// the usage text on standard error; otherwise an argument that is neither an
// option nor one of the operands the program takes is refused with
// "<program>: unexpected argument <arg>" and the usage text. Either way the
// status to end with, 1; std::nullopt when the arguments are fine. ('/'
// begins a path here, never an option: "zandrel /etc/zandrel.cfg" is
// refused, not read as -l.)
std::optional<int> refuseArguments(const ProgramTexts& texts, const std::vector<std::string>& args,
                                   const ArgumentForm& form);

}  // namespace gate
