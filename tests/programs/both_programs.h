// Zandrel and Vossek as the parameter of suites that run each of them over
// the same directory.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/programs.h"

namespace programs {

struct Program {
  const char* name;
  bool takesDirectoryArgument;  // Vossek; Zandrel finds its directory in the configuration

  std::string path() const { return testsupport::programPath(name); }
};

inline void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

inline const auto bothPrograms = ::testing::Values(Program{"zandrel", false}, Program{"vossek", true});

inline std::string programName(const ::testing::TestParamInfo<Program>& info) { return info.param.name; }

}  // namespace programs
