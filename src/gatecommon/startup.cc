/*
 * Answers --help or --version on standard output, or writes the banner to standard error and lets
 * the program go on. findLongOption picks the request and startProgram acts on it; nullopt means
 * continue.
 */
#include "gatecommon/startup.h"

#include <cstdio>

#include "gatecommon/ascii.h"
#include "gatecommon/exit_status.h"

namespace gate {

namespace {
constexpr const char* authorshipLine = "Free software for FidoNet gateway systems; no warranty.\n";
}  // namespace

// The first match wins: "--version --help" gives the version.
LongOption findLongOption(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (equalsIgnoringCase(arg, "--help")) return LongOption::help;
    if (equalsIgnoringCase(arg, "--version")) return LongOption::version;
  }
  return LongOption::none;
}

std::optional<int> startProgram(const ProgramTexts& texts, const std::vector<std::string>& args) {
  switch (findLongOption(args)) {
    case LongOption::help:
      std::fputs(texts.usageText, stdout);
      return exitStatus::ok;
    case LongOption::version:
      std::fputs(texts.bannerLine, stdout);
      return exitStatus::ok;
    case LongOption::none: break;
  }
  std::fputs(texts.bannerLine, stderr);
  std::fputs(authorshipLine, stderr);
  return std::nullopt;
}

}  // namespace gate
