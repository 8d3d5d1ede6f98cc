// What --check tells the sysop, for both programs: the configuration file
// the search found and those it passed over, every setting in effect, the
// lines not taken as written, and what a run by this user would meet in
// the message directory, its messages and the log. --check is such a run
// that only looks: the run's own steps fill this report, and nothing is
// written or created.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/files/io/append_log.h"
#include "gatecommon/run/pass.h"
#include "gatecommon/run/program_texts.h"

namespace gate {

// The report as it grows, in the order it is shown: the configuration and
// settings, the message directory and its messages, the log, the gateway.
// A check goes through a run's steps in a run's order, which opens the log
// before it reads the messages, so each step writes into its section.
// Every problem is one line holding "problem: ", so that a script can pick
// them out.
struct CheckReport {
  enum class Section { configuration, directory, log, gateway };
  static constexpr int sectionCount = 4;

  std::string sections[sectionCount];
  Section into = Section::configuration;
  int problems = 0;

  // A line of its own, not indented, that heads what follows.
  void heading(std::string_view text);
  void line(std::string_view indentedText);
  void problem(std::string_view what);
  // A problem with one message: the first ten are named, the rest counted
  // in one more problem at the end of the pass (see endMessages).
  void messageProblem(std::string_view what);
  void endMessages();
  std::string whole() const;

 private:
  int messagesCounted_ = 0;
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

// What the pass found, behind the directory's problems: how many messages
// were listed, and how many came to each outcome a sysop may want to know of.
void reportPass(CheckReport& report, int listed, const PassTally& tally);

// The log's lines in a check whose run could open it: what stands there.
void reportLogPlace(CheckReport& report, const LogPlace& place);

// The report on standard output, ended by the count of problems; one line on
// standard error too when there are any. The status to end with: 0, or 2
// when a problem was found or the report could not be written.
int finishCheck(CheckReport& report, const ProgramTexts& texts);

}  // namespace gate
