// Zandrel and Vossek as the parameter of suites that run each of them over
// the same directory.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "support/programs.h"

namespace programs {

struct Program {
  const char* name;
  bool takesDirectoryArgument;  // Vossek; Zandrel finds its directory in the configuration

  std::string path() const { return testsupport::programPath(name); }
  std::string_view banner() const {
    return takesDirectoryArgument ? testsupport::vossekBanner : testsupport::zandrelBanner;
  }
};

// What follows the program's banner and authorship line on standard error;
// a failure of the test when they are not there.
inline std::string afterBanner(const std::string& err, const Program& program) {
  return testsupport::afterBanner(err, program.banner());
}

inline void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

inline const auto bothPrograms = ::testing::Values(Program{"zandrel", false}, Program{"vossek", true});

inline std::string programName(const ::testing::TestParamInfo<Program>& info) { return info.param.name; }

}  // namespace programs
