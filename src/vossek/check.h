// vossek --check DIR: the configuration as a run reads it, the area and the
// newsgroup name, reported on standard output. Nothing is written.
#pragma once

#include <string>
#include <vector>

#include "gatecommon/files/config.h"
#include "gatecommon/run/program_texts.h"

namespace vossek {

// The arguments without the long options: the area and an optional
// newsgroup name. The exit status: 0 when nothing is wrong, 1 without an
// area (the usage text), 2 when the report names a problem, 255 when no
// configuration file can be found or read. `search`: where the run would
// look for its configuration.
int checkVossek(const gate::ProgramTexts& texts, const std::vector<std::string>& args,
                const gate::ConfigSearch& search);

}  // namespace vossek
