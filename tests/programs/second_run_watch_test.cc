// A second run of either program over the result of a first one, watched
// the way a path unit or a new-mail notice watches a spool: it opens no
// message for writing and changes no mtime, so no watcher hears of a
// write that did not happen.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "programs/both_programs.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using programs::Program;
using testsupport::readFile;
using testsupport::writeFile;

class SecondRunWatched : public testing::TestWithParam<Program> {};

// The inotify events that arrived for the watch, by file name: each
// name's events or'ed together.
std::map<std::string, std::uint32_t> eventsRead(int inotify) {
  std::map<std::string, std::uint32_t> events;
  alignas(inotify_event) char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(inotify, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      events[event->len > 0 ? std::string(event->name) : std::string()] |= event->mask;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return events;
}

TEST_P(SecondRunWatched, OpensNoMessageForWritingAndChangesNoMtime) {
  const testsupport::ScratchDir scratch;
  const fs::path spool = scratch / "spool";
  fs::create_directory(spool);
  const fs::path config = scratch / "gate.cfg";
  writeFile(config, "aka 2:250/12\nmail " + spool.string() + "\nlog " + (scratch / "zandrel.log").string() + "\n");
  const std::string longLine(150, 'w');
  const testsupport::StoredMessages messages = {
      // Taken by both: from the gateway, as mail or as an article.
      {testsupport::inboundFromGateway, "From: a@b.c\r\n\r\nHello\r\n"},
      // From another system, with long lines: Vossek wraps it, and writes
      // it back on every run.
      {{"Per", "All", 251, 1, 250, 12, 0}, longLine + " " + longLine + "\r\n"},
      // Left by both.
      {{"Mara", "Per", 250, 3, 250, 31, gate::attribute::sent}, "Hi Per\r\n"},
  };
  testsupport::putMessages(spool, messages);
  testsupport::ProgramRun run{.binary = GetParam().path(),
                              .args = {},
                              .workingDirectory = scratch.path(),
                              .environment = {{"ZANDREL", config.string()}, {"TZ", "UTC"}},
                              .timeoutSeconds = 30};
  if (GetParam().takesDirectoryArgument) run.args.push_back(spool.string());
  const std::map<std::string, std::string> stored = testsupport::filesIn(spool);

  const testsupport::ProgramResult first = testsupport::runProgram(run);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, std::string> afterFirst = testsupport::filesIn(spool);
  ASSERT_NE(afterFirst, stored) << "the first run took nothing, so the second proves nothing";
  // An hour back, so that a write in the same clock tick still shows.
  std::map<std::string, fs::file_time_type> mtimes;
  for (const auto& [name, bytes] : afterFirst) {
    fs::last_write_time(spool / name, fs::last_write_time(spool / name) - std::chrono::hours(1));
    mtimes[name] = fs::last_write_time(spool / name);
  }

  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  ASSERT_GE(inotify_add_watch(inotify, spool.c_str(), IN_ALL_EVENTS), 0);
  const testsupport::ProgramResult second = testsupport::runProgram(run);
  EXPECT_EQ(second.status, 0) << second.err;
  // The program has ended: every event it caused is queued.
  const std::map<std::string, std::uint32_t> events = eventsRead(inotify);
  close(inotify);

  for (const auto& [name, bytes] : afterFirst) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(events.contains(name)) << "the watch saw nothing of it";
    const std::uint32_t mask = events.at(name);
    EXPECT_TRUE(mask & IN_CLOSE_NOWRITE) << "it was not read";
    EXPECT_FALSE(mask & IN_MODIFY) << "written";
    EXPECT_FALSE(mask & IN_CLOSE_WRITE) << "opened for writing";
    EXPECT_FALSE(mask & IN_ATTRIB);
    EXPECT_EQ(fs::last_write_time(spool / name), mtimes[name]);
  }
  // The directory itself is only listed.
  for (const auto& [name, mask] : events) {
    if (name.empty()) {
      EXPECT_EQ(mask & ~(IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE | IN_ISDIR), 0u) << std::hex << mask;
    } else {
      EXPECT_TRUE(afterFirst.contains(name)) << name << " was made";
    }
  }
  EXPECT_EQ(testsupport::filesIn(spool), afterFirst);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, SecondRunWatched, programs::bothPrograms, programs::programName);

}  // namespace
