// What --check tells the sysop, for both programs: the configuration file
// the search found and those it passed over, every setting in effect, the
// lines not taken as written, and whether the message directory and the log
// can be used. Everything is looked at; nothing is written or created.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/run/program_texts.h"

namespace gate {

// The report as it grows, and the count of problems in it. Every problem is
// one line holding "problem: ", so that a script can pick them out.
struct CheckReport {
  std::string text;
  int problems = 0;

  void line(std::string_view indentedText);
  void problem(std::string_view what);
};

// "Configuration file: <path> (<where from>)", or that none was found, and
// one line per candidate passed over before it, with why.
void reportConfigFile(CheckReport& report, const ConfigRead& read);

// When no configuration was found, or it could not be read to its end, a
// check ends as a run does: the report so far on standard output, the run's
// message on standard error, status 255. std::nullopt otherwise.
std::optional<int> endWithoutConfiguration(const CheckReport& report, const ConfigRead& read,
                                           const ProgramTexts& texts);

// Every setting, each AKA in full with its domain and the primary marked;
// the keys in `notRead` are marked as not read by `program`. No aka line, a
// maxsize that admits no message and a shortened gatename are problems.
void reportSettings(CheckReport& report, const GatewayConfig& config, std::string_view program,
                    std::span<const std::string_view> notRead);

// Each line that did not set what it names: its number, and what was made
// of it.
void reportIgnoredLines(CheckReport& report, const GatewayConfig& config);

// That the directory can be listed, and that every message in it that is
// not marked read-only can be read and rewritten by this process.
void reportMessageDirectory(CheckReport& report, std::string_view heading, const std::string& directory,
                            std::int32_t maxsize);

// That the log can be appended to: a regular file (not a symbolic link) this
// process may write, or, when missing, a directory it may create it in.
void reportLog(CheckReport& report, const std::string& path);

// The report on standard output, ended by the count of problems; one line on
// standard error too when there are any. The status to end with: 0, or 2
// when a problem was found or the report could not be written.
int finishCheck(CheckReport& report, const ProgramTexts& texts);

}  // namespace gate
