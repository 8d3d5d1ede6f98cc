// Long options both programs do not know are refused before anything is
// read, instead of being taken for a group of option letters ("--silent"
// would be -s -i -l to zandrel).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "gatecommon/run/startup.h"
#include "programs/both_programs.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;

// The usage text, which follows an unknown option's name.
std::string usageOf(const Program& program) {
  // Any name but zandrel falls through to the Vossek text. The tests compare these strings
  // character for character, so the leading newline and the blank line before -s count too.
  if (std::string(program.name) == "zandrel")
    return "\nusage: Zandrel [-i | -o] [-l] [-s]\n"
           "       -i  maps only inbound  messages\n"
           "       -o  maps only outbound messages\n"
           "       -l  sets LOCAL bit OFF\n\n"
           "       -s  sets SEAmail kludge on inbound\n\n";
  return "usage: Vossek directory newsgroupname\n";
}

// This returns a view, which the help test copies into a std::string before joining it to the
// usage with +.
std::string_view longOptionsOf(const Program& program) {
  return std::string(program.name) == "zandrel" ? testsupport::zandrelLongOptions : testsupport::vossekLongOptions;
}

// Each TEST_P below runs once for each program in programs::bothPrograms, which GetParam() hands
// to the test.
class LongOptions : public ::testing::TestWithParam<Program> {};

TEST_P(LongOptions, AnUnknownOneIsRefusedWithItsNameAndTheUsage) {
  const Program& program = GetParam();
  struct Case {
    std::vector<std::string> args;
    // Where several arguments are unknown, this is the first of them, spelled as it was given.
    std::string named;  // the argument the refusal names
  };
  // A name must match whole: "--checks" is one letter too long and "--Dry" is cut short. "--" is
  // refused like any other unknown option, and so is a value joined on with "=". A valid option or
  // a plain argument ahead of the unknown one does not stop the search, as the last two cases
  // show.
  const std::vector<Case> cases = {
      {{"--silent"}, "--silent"},
      {{"--Quiets"}, "--Quiets"},
      {{"--verbose"}, "--verbose"},
      {{"--"}, "--"},
      {{"--checks"}, "--checks"},
      {{"-l", "netmail", "--Dry", "--also"}, "--Dry"},
      {{"--check", "--check=all"}, "--check=all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A directory a run would change, and a configuration that leads to it.
    const testsupport::ScratchDir dir;
    fs::create_directory(dir / "netmail");
    testsupport::writeFile(dir / "zandrel.cfg", "mail netmail\naka 2:250/12\n");
    const std::string message =
        testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                      "From: jo@example.org\r\n" + std::string(100, 'x') + "\r\n");
    testsupport::writeFile(dir / "netmail" / "1.MSG", message);
    std::vector<std::string> args = c.args;
    // The directory goes in front, so the unknown option is still the reason for the refusal. The
    // "--Dry" case then runs as netmail -l netmail --Dry --also.
    if (program.takesDirectoryArgument) args.insert(args.begin(), "netmail");

    const testsupport::ProgramResult r = testsupport::runProgram(
        {.binary = program.path(), .args = args, .workingDirectory = dir.path(), .environment = {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole remaining text is compared, so a second refusal, say for "--also", would fail the
    // test.
    EXPECT_EQ(programs::afterBanner(r.err, program),
              std::string(program.name) + ": unknown option " + c.named + "\n" + usageOf(program));
    // An unchanged message and no log show that the refusal came before any work on the directory.
    EXPECT_EQ(testsupport::readFile(dir / "netmail" / "1.MSG"), message);
    EXPECT_FALSE(fs::exists(dir / "zandrel.log"));
  }
}

// The scratch directory holds no zandrel.cfg, and no directory argument is added, yet the option
// is still what the program complains of.
TEST_P(LongOptions, UnknownOnesAreRefusedBeforeTheConfigurationIsLookedFor) {
  const Program& program = GetParam();
  const testsupport::ScratchDir empty;
  const testsupport::ProgramResult r = testsupport::runProgram(
      {.binary = program.path(), .args = {"--silent"}, .workingDirectory = empty.path(), .environment = {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::string(program.name) + ": unknown option --silent\n"), std::string::npos) << r.err;
}

// The two options conflict whatever stands between them. "--Dry-Run" also shows that capitals are
// accepted, while the refusal spells the name in lower case.
TEST_P(LongOptions, CheckAndDryRunTogetherAreRefused) {
  const Program& program = GetParam();
  const testsupport::ScratchDir empty;
  const testsupport::ProgramResult r = testsupport::runProgram({.binary = program.path(),
                                                                .args = {"--Dry-Run", "netmail", "--check"},
                                                                .workingDirectory = empty.path(),
                                                                .environment = {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(
      r.err.find(std::string(program.name) + ": --check and --dry-run cannot be given together\n" + usageOf(program)),
      std::string::npos)
      << r.err;
}

// "--help" stands last and still decides the run: status 0, the text on standard output and
// nothing on standard error.
TEST_P(LongOptions, HelpAndVersionStillComeFirst) {
  const Program& program = GetParam();
  const testsupport::ScratchDir empty;
  const testsupport::ProgramResult r = testsupport::runProgram({.binary = program.path(),
                                                                .args = {"--quiet", "--check", "--help"},
                                                                .workingDirectory = empty.path(),
                                                                .environment = {}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usageOf(program) + std::string(longOptionsOf(program)));
  EXPECT_EQ(r.err, "");
}

// --help names every long option the programs take; -h and -? keep the
// usage text alone.
TEST_P(LongOptions, HelpNamesEveryLongOption) {
  const Program& program = GetParam();
  const testsupport::ScratchDir empty;
  const testsupport::ProgramResult help = testsupport::runProgram(
      {.binary = program.path(), .args = {"--help"}, .workingDirectory = empty.path(), .environment = {}});
  // The searches below mean nothing if --help itself failed, so the test stops here.
  ASSERT_EQ(help.status, 0);
  // This list is kept by hand, so a new long option is tested once it is added here.
  for (const char* option : {"--check", "--dry-run", "--quiet", "--wait", "--config", "--help", "--version"}) {
    SCOPED_TRACE(option);
    // Each is taken as a long option, and --help names it.
    EXPECT_NE(gate::longOptionOf(option), gate::LongOption::unknown);
    // The newline, the indent and the space after the name match an option's own entry, not a
    // mention inside another option's description.
    EXPECT_NE(help.out.find(std::string("\n       ") + option + " "), std::string::npos) << help.out;
  }
  for (const char* letter : {"-h", "-?"}) {
    SCOPED_TRACE(letter);
    const testsupport::ProgramResult usage = testsupport::runProgram(
        {.binary = program.path(), .args = {letter}, .workingDirectory = empty.path(), .environment = {}});
    // Unlike --help, the letters end with 1 and write to standard error.
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_TRUE(usage.err.ends_with(usageOf(program))) << usage.err;
    // The check above looks just at the end of the text, so this one rules out long options
    // printed ahead of the usage.
    EXPECT_EQ(usage.err.find("long options"), std::string::npos) << usage.err;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, LongOptions, programs::bothPrograms, programs::programName);

}  // namespace
