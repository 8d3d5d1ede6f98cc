#include "gatecommon/run/warning.h"

#include <cstdio>
#include <string>

#include "gatecommon/format/ascii.h"

namespace gate {
namespace {

// The message names directories, messages, configuration values and
// newsgroups that other users and systems chose: its control bytes are
// masked here, where every warning passes, so that none can move the
// cursor or start a line of its own on the sysop's terminal or in a file
// collecting standard error. The prefix and the line feed are ours.
void writeWarning(std::string_view prefix, std::string_view program, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + program.size() + message.size() + 3);
  line += prefix;
  line += program;
  line += ": ";
  line += printable(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void warn(std::string_view program, std::string_view message) { writeWarning("", program, message); }

void warnAfterProgress(std::string_view program, std::string_view message) {
  std::fflush(stdout);
  writeWarning("\r", program, message);
}

}  // namespace gate
