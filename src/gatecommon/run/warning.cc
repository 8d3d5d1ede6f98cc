#include "gatecommon/run/warning.h"

#include <cstdio>
#include <string>

namespace gate {
namespace {

void writeWarning(std::string_view prefix, std::string_view program, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + program.size() + message.size() + 3);
  line += prefix;
  line += program;
  line += ": ";
  line += message;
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
