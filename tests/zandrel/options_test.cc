/*
 * Runs a table of argument lists through parseCommandLine and compares the flags that come back,
 * one row at a time.
 */
#include "zandrel/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct OptionCase {
  std::vector<std::string> args;
  // The rows fill these by position, so a change of order here would silently alter what they
  // expect. With neither direction named both in and out are true; naming one alone turns the
  // other off, as "-i" gives true, false.
  bool in, out, clearLocal, seamail, usage;
};

TEST(ParseCommandLine, ReadsOptionGroupsInEitherCase) {
  const std::vector<OptionCase> cases = {
      {{}, true, true, false, false, false},
      {{"-i"}, true, false, false, false, false},
      {{"-O"}, false, true, false, false, false},
      {{"-io"}, true, true, false, false, false},
      {{"-i", "-o"}, true, true, false, false, false},
      {{"-i-o"}, true, true, false, false, false},
      // '/' begins a path, not an option (refused before this, in a run).
      {{"/l", "/s"}, true, true, false, false, false},
      {{"-ls"}, true, true, true, true, false},
      {{"-s", "-L"}, true, true, true, true, false},
      {{"-x", "-d", "stray", "s"}, true, true, false, false, false},  // unknown letters and words are ignored
      {{"-?"}, true, true, false, false, true},
      {{"-s", "-h"}, true, true, false, true, true},
      {{"-lH"}, true, true, true, false, true},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const zandrel::CommandLine line = zandrel::parseCommandLine(c.args);
    EXPECT_EQ(line.usageRequested, c.usage);
    // A row that asks for usage is held to that flag alone: the clearLocal of "-lH" is listed but
    // not compared.
    if (c.usage) continue;
    EXPECT_EQ(line.options.mapInbound, c.in);
    EXPECT_EQ(line.options.mapOutbound, c.out);
    EXPECT_EQ(line.options.clearLocal, c.clearLocal);
    EXPECT_EQ(line.options.seamailKludge, c.seamail);
  }
}

}  // namespace
