// The configuration as a program starts: read once, with every line not
// taken as written named on standard error, or one line saying why there is
// none.
#pragma once

#include <optional>
#include <string_view>

#include "gatecommon/files/config.h"
#include "gatecommon/run/check_report.h"
#include "gatecommon/run/program_texts.h"
#include "gatecommon/run/startup.h"

namespace gate {

// Where to look: the file --config names, else the environment's search.
ConfigSearch configSearchFor(const Start& start);

// The configuration. Each line of it not taken as written is named on
// standard error first ("<program>: <file>:<line>: <what>"), once per run,
// as --check words it. std::nullopt, after a line on standard error, when
// there is none to use:
// - the file --config or ZANDREL names cannot be used: "<program>: cannot
//   read <file> (named by ZANDREL): <reason>";
// - no candidate opens: a line for each one that is there but could not be
//   used, then "Cannot find Zandrel.CFG, exiting...";
// - the first that opens cannot be read to its end ("<program>: cannot read
//   <file>: <reason>"): settings cut short by a read error would make a run
//   treat this system's own mail as foreign.
std::optional<GatewayConfig> readConfigOrComplain(std::string_view program, const ConfigSearch& search);

// The line (or lines) that say why a read found no configuration to use,
// for the run and for --check alike.
void tellNoConfiguration(std::string_view program, const ConfigRead& read);

// The configuration a program starts with, as its mode reads it: a run as
// readConfigOrComplain does; a check puts the file found and those passed
// over into the report it begins. Without a configuration, `exitStatus`
// (255) after the lines that say why (a check's report so far first, on
// standard output).
struct StartConfig {
  std::optional<GatewayConfig> config;
  std::optional<CheckReport> check;  // in a check
  std::optional<int> exitStatus;
};
StartConfig readStartConfig(const ProgramTexts& texts, const Start& start);

}  // namespace gate
