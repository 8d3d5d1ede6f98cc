// Zandrel's command line: [-i | -o] [-l] [-s], and -? or -h for the usage.
#pragma once

#include <string>
#include <vector>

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

// The arguments behind the program name. Letters count in either case,
// several may share one '-' or '/', unknown letters and other arguments are
// ignored. -i with -o is the same as neither.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace zandrel
