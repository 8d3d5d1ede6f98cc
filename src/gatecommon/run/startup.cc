/*
 * Turns a command line into a Start, or into a status to end with. startProgram goes over the
 * arguments twice: first for a help or version request, then to collect the settings, keeping back
 * a mistake until it is known whether the banner comes first. Arguments that are no long option
 * are left in the Start's args, in order, for refuseArguments to judge by the program's own form.
 * exitStatus has to be looked at first, since the other fields hold only their defaults when it is
 * set.
 */
#include "gatecommon/run/startup.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "gatecommon/format/ascii.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/warning.h"

namespace gate {

namespace {

constexpr const char* authorshipLine = "Free software for FidoNet gateway systems; no warranty.\n";

Start endWith(int status) {
  Start start;
  start.exitStatus = status;
  return start;
}

Start refuse(const ProgramTexts& texts, std::string_view message) {
  warn(texts.name, message);
  std::fputs(texts.usageText, stderr);
  return endWith(exitStatus::usage);
}

// A whole number of seconds, at most a day: a longer wait is a mistake.
std::optional<int> parseSeconds(std::string_view text) {
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character that is no digit, so the end test refuses "10s"; "-5"
  // parses and falls to the range test, and 86400 still passes where 86401 does not.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > 86400)
    return std::nullopt;
  return seconds;
}

}  // namespace

LongOption longOptionOf(std::string_view arg) {
  if (!arg.starts_with("--")) return LongOption::none;
  if (equalsIgnoringCase(arg, "--help")) return LongOption::help;
  if (equalsIgnoringCase(arg, "--version")) return LongOption::version;
  if (equalsIgnoringCase(arg, "--check")) return LongOption::check;
  if (equalsIgnoringCase(arg, "--dry-run")) return LongOption::dryRun;
  if (equalsIgnoringCase(arg, "--quiet")) return LongOption::quiet;
  if (equalsIgnoringCase(arg, "--wait") || equalsIgnoringCase(arg.substr(0, 7), "--wait=")) return LongOption::wait;
  // Without a '=' find gives npos and substr keeps the whole argument, so both spellings compare
  // as "--config", while "--configs" does not match.
  if (equalsIgnoringCase(arg.substr(0, arg.find('=')), "--config")) return LongOption::config;
  // Read as option letters, "--verbose" would mean -v -e -r ...: refused instead.
  return LongOption::unknown;
}

Start startProgram(const ProgramTexts& texts, const std::vector<std::string>& args) {
  // This pass looks at option values too: "--config --help" prints the usage text and the file
  // name is never taken.
  for (const std::string& arg : args) {
    switch (longOptionOf(arg)) {
      case LongOption::help:
        std::fputs(texts.usageText, stdout);
        std::fputs(texts.longOptionsText, stdout);
        return endWith(exitStatus::ok);
      case LongOption::version: std::fputs(texts.bannerLine, stdout); return endWith(exitStatus::ok);
      default: break;
    }
  }
  Start start;
  bool check = false, dryRun = false;
  // The first mistake, refused once the banner is out: --quiet, wherever
  // it stands, decides whether there is one.
  std::optional<std::string> mistake;
  const auto refuseLater = [&](std::string message) {
    if (!mistake) mistake = std::move(message);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    switch (longOptionOf(arg)) {
      case LongOption::none: start.args.push_back(arg); break;
      case LongOption::wait: {
        std::string_view value;
        // "--wait" fills indexes 0 to 5, so in "--wait=30" index 6 is the '=' and the value starts
        // at 7.
        if (arg.size() > 6 && arg[6] == '=') {
          value = std::string_view(arg).substr(7);
        } else if (i + 1 < args.size()) {
          // Stepping i takes the value out of the loop; otherwise the "30" of "--wait 30" would
          // end up in start.args as an operand.
          value = args[++i];
        } else {
          refuseLater("--wait needs a number of seconds");
          break;
        }
        const std::optional<int> seconds = parseSeconds(value);
        if (!seconds) refuseLater("--wait needs a number of seconds, not " + std::string(value));
        start.waitSeconds = seconds.value_or(start.waitSeconds);
        break;
      }
      case LongOption::quiet: start.quiet = true; break;
      case LongOption::check: check = true; break;
      case LongOption::dryRun: dryRun = true; break;
      case LongOption::config: {
        const std::size_t equals = arg.find('=');
        std::string file;
        if (equals != std::string::npos) {
          file = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          file = args[++i];
        }
        // Both "--config=" and a last "--config" with nothing behind it arrive here with an empty
        // name.
        if (file.empty()) {
          refuseLater("--config needs the name of a file");
        } else if (start.configFile) {
          refuseLater("--config can be given once");
        } else {
          start.configFile = std::move(file);
        }
        break;
      }
      case LongOption::unknown: refuseLater("unknown option " + arg); break;
      case LongOption::help:
      case LongOption::version: break;
    }
  }
  // A quiet run says nothing but what names a problem; a check is a report.
  if (!start.quiet || check) {
    std::fputs(texts.bannerLine, stderr);
    std::fputs(authorshipLine, stderr);
  }
  if (mistake) return refuse(texts, *mistake);
  if (check && dryRun) return refuse(texts, "--check and --dry-run cannot be given together");
  start.mode = check ? RunMode::check : dryRun ? RunMode::dryRun : RunMode::run;
  return start;
}

bool isHelpOption(std::string_view arg) { return arg == "-h" || arg == "-H" || arg == "-?"; }

std::optional<int> refuseArguments(const ProgramTexts& texts, const std::vector<std::string>& args,
                                   const ArgumentForm& form) {
  for (const std::string& arg : args) {
    if (form.isOption(arg) && form.asksForUsage(arg)) {
      std::fputs(texts.usageText, stderr);
      return exitStatus::usage;
    }
  }
  std::size_t operands = 0;
  for (const std::string& arg : args) {
    // Options are skipped before the count goes up: with one operand allowed and -x an option, "a
    // -x b" counts a as 1, passes over -x and refuses b as 2.
    if (form.isOption(arg) || ++operands <= form.operands) continue;
    refuse(texts, "unexpected argument " + printable(arg));
    return exitStatus::usage;
  }
  return std::nullopt;
}

}  // namespace gate
