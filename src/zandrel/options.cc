/*
 * Reads option groups letter by letter into switches; the leading '-' matches no case and falls
 * through to the default. The first request for the usage text stops the parsing.
 */
#include "zandrel/options.h"

#include "gatecommon/format/ascii.h"

namespace zandrel {

bool isOptionGroup(std::string_view arg) { return arg.starts_with('-'); }

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    if (!isOptionGroup(arg)) continue;
    for (const char c : arg) {
      switch (gate::toUpperAscii(c)) {
        // Asking for one direction switches the other one off.
        case 'I': line.options.mapOutbound = false; break;
        case 'O': line.options.mapInbound = false; break;
        case 'L': line.options.clearLocal = true; break;
        case 'S': line.options.seamailKludge = true; break;
        case '?':
        case 'H':
          // The usage text ends the run before anything else is read.
          line.usageRequested = true;
          return line;
        default: break;
      }
    }
  }
  // "-io" has cleared both directions, which would map nothing, so both are set again.
  if (!line.options.mapInbound && !line.options.mapOutbound) line.options.mapInbound = line.options.mapOutbound = true;
  return line;
}

}  // namespace zandrel
