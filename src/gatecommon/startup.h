// What both programs do first: answer --help and --version, or write the
// banner and the authorship line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gatecommon/program_texts.h"

namespace gate {

// --help and --version, in any case, come before everything else: without
// them "--version" would read as a group of one-letter options.
enum class LongOption { none, help, version };
LongOption findLongOption(const std::vector<std::string>& args);

// Answers --help or --version on standard output and returns the status to
// end with; otherwise writes the banner to standard error and returns
// std::nullopt, and the program goes on.
std::optional<int> startProgram(const ProgramTexts& texts, const std::vector<std::string>& args);

}  // namespace gate
