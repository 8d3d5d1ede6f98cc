// What Vossek's rule reads: this system's addresses and the newsgroup name
// of the command line. Set at start-up, read-only afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gatecommon/files/config.h"
#include "gatecommon/format/message_header.h"
#include "gatecommon/run/startup.h"

namespace vossek {

// A newsgroup name becomes the From name, so it has to fit that field.
inline constexpr std::size_t maxNewsgroupLength = gate::maxNameLength;

// A directory and an optional newsgroup name; -h or -? for the usage text.
inline constexpr gate::ArgumentForm argumentForm{
    .isOption = gate::isHelpOption, .asksForUsage = gate::isHelpOption, .operands = 2};

struct VossekSettings {
  gate::AkaList akaList;
  std::optional<std::string> newsgroupName;  // lower case; takes the From name's place
};

}  // namespace vossek
