// zandrel --check: the configuration as a run reads it, the netmail
// directory and the log, reported on standard output. Nothing is written.
#pragma once

#include "gatecommon/run/program_texts.h"

namespace zandrel {

// The exit status: 0 when nothing is wrong, 2 when the report names a
// problem, 255 when no configuration file can be found or read.
int checkZandrel(const gate::ProgramTexts& texts);

}  // namespace zandrel
