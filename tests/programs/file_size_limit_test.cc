// Both built programs under a file-size limit (ulimit -f, a cron or unit
// limit), started with SIGXFSZ at its default action as a shell or systemd
// starts them: a message whose rewrite would pass the limit and a log that
// reaches it are failed writes like any other, told once each, and the run
// goes on to its end with status 4 instead of being killed by the signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "programs/both_programs.h"
#include "programs/spool.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

using programs::Program;
using programs::Spool;
using testsupport::readFile;
using testsupport::writeFile;

constexpr std::size_t limit = 4096;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class FileSizeLimit : public testing::TestWithParam<Program> {};

TEST_P(FileSizeLimit, AWritePastItIsAFailedWriteAndTheRunGoesOn) {
  const Program& program = GetParam();
  const bool zandrel = !program.takesDirectoryArgument;
  Spool spool;
  spool.putMessages(3);
  // Message 2 grows to exactly the limit, in lines of text: its rewrite,
  // which both programs make longer, cannot be written.
  std::string grown = readFile(spool.message(2));
  for (std::size_t need = limit - grown.size(); need > 0;) {
    const std::size_t line = need >= 64 + 3 ? 64 : need <= 64 ? need : 32;
    grown += std::string(line - 2, 'p') + "\r\n";
    need -= line;
  }
  ASSERT_EQ(grown.size(), limit);
  writeFile(spool.message(2), grown);
  // The log has room for less than one more line.
  std::string earlier;
  while (earlier.size() + 20 + 15 <= limit) earlier += "an earlier run\n";
  writeFile(spool.log(), earlier);
  const auto before = programs::spoolContents(spool.dir());

  testsupport::ProgramRun run = spool.run(program);
  run.fileSizeLimit = limit;
  const testsupport::ProgramResult result = testsupport::runProgram(run);

  EXPECT_EQ(result.status, 4) << "-1: ended by a signal\n" << result.err;
  const std::string err = programs::afterBanner(result.err, program);
  const std::string tooLarge = std::strerror(EFBIG);
  EXPECT_EQ(occurrences(err, std::string(program.name) + ": cannot write " + spool.message(2).string() + ": " +
                                 tooLarge + "\n"),
            1u)
      << err;
  EXPECT_EQ(readFile(spool.message(2)), grown) << "the message is not as it was";
  const auto after = programs::spoolContents(spool.dir());
  for (const char* name : {"1.MSG", "3.MSG"}) EXPECT_NE(after.at(name), before.at(name)) << name << " was not written";
  if (zandrel) {
    EXPECT_EQ(occurrences(err, "zandrel: cannot write log " + spool.log().string() + ": " + tooLarge + "\n"), 1u)
        << err;
    const std::string log = readFile(spool.log());
    EXPECT_TRUE(log.starts_with(earlier));
    EXPECT_LE(log.size(), limit);
    EXPECT_TRUE(log.ends_with("\n")) << "a torn line: " << log.substr(log.rfind('\n') + 1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  } else {
    EXPECT_EQ(err, "\rvossek: cannot write " + spool.message(2).string() + ": " + tooLarge + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FileSizeLimit, programs::bothPrograms, programs::programName);

}  // namespace
