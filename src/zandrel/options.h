// Zandrel's command line: [-i | -o] [-l] [-s], and -? or -h for the usage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/run/startup.h"

namespace zandrel {

struct RunOptions {
  bool mapInbound = true;
  bool mapOutbound = true;
  bool clearLocal = false;     // -l: remapped messages leave with Local clear
  bool seamailKludge = false;  // -s: inbound remapped messages get an XFM line
};

struct CommandLine {
  RunOptions options;
  bool usageRequested = false;
};

// A group of option letters: '-' and what follows it. ('/' begins a path
// here, not an option.)
bool isOptionGroup(std::string_view arg);

// Zandrel takes option groups and nothing else; -h or -? in any group asks
// for the usage text.
inline constexpr gate::ArgumentForm argumentForm{
    .isOption = isOptionGroup,
    .asksForUsage = [](std::string_view arg) { return arg.find_first_of("hH?") != std::string_view::npos; },
    .operands = 0};

// The arguments behind the program name. Letters count in either case,
// several may share one '-', unknown letters and arguments that are no
// option group are ignored (gate::refuseArguments refuses the latter
// first). -i with -o is the same as neither.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace zandrel
