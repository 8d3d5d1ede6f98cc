// What Vossek's rule reads: this system's addresses and the newsgroup name
// of the command line. Set at start-up, read-only afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gatecommon/files/config.h"
#include "gatecommon/format/message_header.h"

namespace vossek {

// A newsgroup name becomes the From name, so it has to fit that field.
inline constexpr std::size_t maxNewsgroupLength = gate::maxNameLength;

struct VossekSettings {
  gate::AkaList akaList;
  std::optional<std::string> newsgroupName;  // lower case; takes the From name's place
};

}  // namespace vossek
