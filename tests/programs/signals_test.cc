// SIGINT, SIGTERM and SIGHUP in the middle of a large run: the run ends
// behind the message in hand, every message is as it was or as a whole run
// leaves it, the log holds exactly the lines of the messages written back
// (whole lines, flushed), one line says so, and the status is 128 + the
// signal. The program is held at the open of a message chosen beforehand,
// so that the signal comes at the same point of the run on every machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "programs/both_programs.h"
#include "programs/spool.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

using programs::Program;
using programs::Spool;
using testsupport::readFile;

constexpr int messageCount = 2000;
// Far enough in that a part of the log has gone out already and a part is
// still held in memory.
constexpr int signalledAt = 1500;

std::string firstLines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

class SignalInARun : public ::testing::TestWithParam<std::tuple<Program, int>> {};

TEST_P(SignalInARun, EndsBehindTheMessageInHandWithEverythingFlushed) {
  const auto& [program, signal] = GetParam();
  const bool zandrel = !program.takesDirectoryArgument;
  Spool spool;
  spool.putMessages(messageCount);
  // What a whole run leaves, for comparison.
  Spool whole;
  spool.copyTo(whole);
  const testsupport::ProgramResult wholeRun = testsupport::runProgram(whole.run(program));
  ASSERT_EQ(wholeRun.status, 0) << wholeRun.err;
  const auto original = programs::spoolContents(spool.dir());
  const auto rewritten = programs::spoolContents(whole.dir());

  testsupport::HeldRun run(spool.run(program), spool.root() / "stdout", spool.root() / "stderr",
                           std::to_string(signalledAt) + ".MSG");
  ASSERT_EQ(run.failure(), "");
  run.signal(signal);
  const int status = run.release();

  EXPECT_EQ(status, 128 + signal);
  const std::string name = program.name;
  EXPECT_EQ(programs::afterBanner(readFile(spool.root() / "stderr"), program),
            name + ": interrupted by SIG" + sigabbrev_np(signal) + "\n");
  const auto after = programs::spoolContents(spool.dir());
  for (int n = 1; n <= messageCount; ++n) {
    const std::string file = std::to_string(n) + ".MSG";
    const std::string& expected = (n <= signalledAt ? rewritten : original).at(file);
    if (after.at(file) != expected) {
      ADD_FAILURE() << file << " is " << (after.at(file) == original.at(file) ? "as it was" : "neither old nor new")
                    << ", the signal came at " << signalledAt;
      break;
    }
  }
  const std::string out = readFile(spool.root() / "stdout");
  EXPECT_NE(out.find("\r#" + std::to_string(signalledAt)), std::string::npos);
  EXPECT_EQ(out.find("\r#" + std::to_string(signalledAt + 1)), std::string::npos);
  if (zandrel) {
    // One remap line per message: those of the messages written back, whole.
    const std::string log = readFile(spool.log());
    EXPECT_TRUE(log == firstLines(readFile(whole.log()), signalledAt))
        << std::count(log.begin(), log.end(), '\n') << " lines, ending in "
        << ::testing::PrintToString(log.substr(log.size() - std::min<std::size_t>(log.size(), 80)));
    EXPECT_TRUE(out.ends_with("\n")) << "the console was not finished";
  } else {
    EXPECT_TRUE(out.ends_with("\r              \n")) << "the progress display was not blanked";
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, SignalInARun,
                         ::testing::Combine(programs::bothPrograms, ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const ::testing::TestParamInfo<std::tuple<Program, int>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  sigabbrev_np(std::get<1>(info.param));
                         });

}  // namespace
