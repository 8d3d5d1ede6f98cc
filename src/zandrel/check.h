// zandrel --check: the configuration as a run reads it, the netmail
// directory and the log, reported on standard output. Nothing is written.
#pragma once

#include "gatecommon/files/config.h"
#include "gatecommon/run/program_texts.h"

namespace zandrel {

// The exit status: 0 when nothing is wrong, 2 when the report names a
// problem, 255 when no configuration file can be found or read. `search`:
// where the run would look for its configuration.
int checkZandrel(const gate::ProgramTexts& texts, const gate::ConfigSearch& search);

}  // namespace zandrel
