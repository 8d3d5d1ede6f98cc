// Two runs started together on one directory, by one program or both: the
// second waits for the first, says so once, and the result is that of the
// two runs one after the other. The first is held, holding its lock, until
// the second's waiting line has come, so that they meet on every machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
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

const Program zandrel{"zandrel", false};
const Program vossek{"vossek", true};

constexpr int messageCount = 300;

// The tests compare this text whole, so it carries the newline and spells the directory as
// spool.dir() does. That makes a second waiting line, or any word beside it, a mismatch.
std::string waitingLine(const Program& program, const Spool& spool) {
  return std::string(program.name) + ": waiting for another run on " + spool.dir().string() + "\n";
}

// The first member of the pair is the run that gets held, the second the one that waits. Combine
// gives four pairs, among them each program against itself.
class TwoRuns : public ::testing::TestWithParam<std::tuple<Program, Program>> {};

TEST_P(TwoRuns, TheSecondWaitsAndTheResultIsThatOfOneRunAfterTheOther) {
  const auto& [first, second] = GetParam();
  Spool spool;
  spool.putMessages(messageCount);
  // The copy is taken before anything runs, so both spools start from the same messages and the
  // runs in turn give the expected outcome for the overlapping ones.
  Spool inTurn;
  spool.copyTo(inTurn);
  ASSERT_EQ(testsupport::runProgram(inTurn.run(first)).status, 0);
  ASSERT_EQ(testsupport::runProgram(inTurn.run(second)).status, 0);
  const auto before = programs::spoolContents(spool.dir());

  testsupport::HeldRun held(spool.run(first), spool.root() / "first.out", spool.root() / "first.err");
  ASSERT_EQ(held.failure(), "");
  testsupport::BackgroundRun waiting(spool.run(second), spool.root() / "second.out");
  ASSERT_TRUE(waiting.started());
  ASSERT_TRUE(waiting.waitForError(waitingLine(second, spool))) << "the second run did not wait";
  // This comparison means something only after the waiting line has come: before that, an
  // untouched spool could just be a second run that has not got that far.
  EXPECT_EQ(programs::spoolContents(spool.dir()), before) << "the second run went to work beside the first";

  // The release has to come before waiting.finish(), because the second run cannot end while the
  // first holds the lock.
  EXPECT_EQ(held.release(), 0);
  const testsupport::ProgramResult result = waiting.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(programs::afterBanner(result.err, second), waitingLine(second, spool)) << "said once, and nothing else";
  EXPECT_EQ(programs::afterBanner(readFile(spool.root() / "first.err"), first), "");
  // The equality sits inside EXPECT_TRUE, so a failure prints the message below and not the
  // contents of 300 messages twice.
  EXPECT_TRUE(programs::spoolContents(spool.dir()) == programs::spoolContents(inTurn.dir()))
      << "the messages are not as two runs in turn leave them";
  EXPECT_EQ(programs::fileOrNothing(spool.log()), programs::fileOrNothing(inTurn.log()));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, TwoRuns, ::testing::Combine(programs::bothPrograms, programs::bothPrograms),
                         [](const ::testing::TestParamInfo<std::tuple<Program, Program>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_then_" + std::get<1>(info.param).name;
                         });

TEST(WaitingRun, ASignalEndsItAtOnceWithNothingDone) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    Spool spool;
    spool.putMessages(30);
    const auto before = programs::spoolContents(spool.dir());
    testsupport::HeldRun held(spool.run(zandrel), spool.root() / "first.out", spool.root() / "first.err");
    ASSERT_EQ(held.failure(), "");
    testsupport::BackgroundRun waiting(spool.run(vossek), spool.root() / "second.out");
    ASSERT_TRUE(waiting.waitForError(waitingLine(vossek, spool)));

    // The first run is still held here, so finish() can return only if the signal itself ends the
    // wait.
    waiting.signal(signal);
    const testsupport::ProgramResult result = waiting.finish();
    // For example SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143.
    EXPECT_EQ(result.status, 128 + signal);
    EXPECT_EQ(programs::afterBanner(result.err, vossek),
              waitingLine(vossek, spool) + "vossek: interrupted by SIG" + sigabbrev_np(signal) + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(programs::spoolContents(spool.dir()), before);
    // The first run is not disturbed.
    EXPECT_EQ(held.release(), 0);
  }
}

}  // namespace
