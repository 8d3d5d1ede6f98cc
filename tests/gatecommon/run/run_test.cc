// Whole runs in this process, of a small program of the test's own, over a
// scratch directory, with the run's reads, syncs and clock handed in: a read
// that fails, the syncs that make a run's status 0 mean "on disk", and the
// pace at which the log's lines reach the file.
#include "gatecommon/run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "gatecommon/files/io/io_calls.h"
#include "gatecommon/run/exit_status.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

// The system's calls, but a read of one file fails, syncs are recorded and
// may fail, and the clock is the test's. The calls of one run come one
// after another, so plain static members do.
struct TestCalls {
  static inline ino_t failingReadInode = 0;
  static inline int syncfsError = 0;
  static inline int fdatasyncError = 0;
  static inline std::int64_t now = 0;
  // The calls made: the call's name and the inode of what it was made on.
  static inline std::vector<std::pair<std::string, ino_t>> syncs;

  static void reset() {
    failingReadInode = 0;
    syncfsError = fdatasyncError = 0;
    now = 0;
    syncs.clear();
  }
  static ino_t inodeOf(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? info.st_ino : 0;
  }
  static ssize_t read(int fd, void* buffer, std::size_t count) {
    if (failingReadInode != 0 && inodeOf(fd) == failingReadInode) {
      errno = EIO;
      return -1;
    }
    return gate::systemIoCalls.read(fd, buffer, count);
  }
  static int syncOrFail(const char* call, int fd, int error) {
    syncs.emplace_back(call, inodeOf(fd));
    errno = error;
    return error == 0 ? 0 : -1;
  }
  static int syncfs(int fd) { return syncOrFail("syncfs", fd, syncfsError); }
  static int fdatasync(int fd) { return syncOrFail("fdatasync", fd, fdatasyncError); }
  static std::int64_t clock() { return now; }
};

const gate::IoCalls testCalls{TestCalls::read, gate::systemRewriteCalls, TestCalls::syncfs, TestCalls::fdatasync,
                              TestCalls::clock};

// A program whose rule reads its orders from the text "m<n> <order>":
// "change" changes the From name, "keep" asks for a write that changes
// nothing, anything else leaves the message. Each message written gets a
// line in the log.
struct TestProgram {
  static constexpr gate::ProgramTexts texts{.name = "runtest",
                                            .bannerLine = "",
                                            .usageText = "",
                                            .progressFormat = "\r#%d",
                                            .noMessagesText = "no messages\n",
                                            .passEndText = "\n",
                                            .outOfMemoryText = ""};
  struct Decision {
    bool rewrite = false;
  };
  // Called with the message's number before its rule.
  std::function<void(int)> onRemap = [](int) {};

  bool mayTake(const gate::MessageHeader&) const { return true; }
  bool takesWhole(const gate::MessageHeader&) const { return true; }

  Decision remap(gate::MessageHeader& header, gate::MessageText& text) {
    onRemap(std::atoi(std::string(text.view().substr(1, 5)).c_str()));
    if (text.find("change") != std::string::npos) {
      gate::setFieldText(header.fromUserName, "changed");
      return {true};
    }
    return {text.find("keep") != std::string::npos};
  }
  void tellWritten(const Decision&, gate::Run& run) { run.tellRemapLine("written\n"); }
};

class InProcessRun : public testing::Test {
 protected:
  InProcessRun() {
    TestCalls::reset();
    fs::create_directory(spool());
    lockSearch.lockDirVariable = (scratch / "lock").string();
  }

  fs::path spool() const { return scratch / "spool"; }
  fs::path log() const { return scratch / "run.log"; }
  fs::path message(int n) const { return spool() / (std::to_string(n) + ".MSG"); }

  // Message n with the text "m<n> <order>", stored as a run would write it
  // back unchanged (with its NUL).
  void putMessage(int n, const std::string& order) {
    writeFile(message(n), testsupport::messageFileBytes(testsupport::makeHeader({}),
                                                        "m" + std::to_string(n) + " " + order + "\r\n" + '\0'));
  }

  struct Result {
    int status;
    std::string err;
    std::string out;
  };
  Result run(gate::RunMode mode = gate::RunMode::run, bool withLog = true) {
    gate::RunPlan plan{.directory = spool().string()};
    if (withLog) plan.log = log().string();
    gate::Start start;
    start.mode = mode;
    start.waitSeconds = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = gate::runUntilOutOfMemory(
        [&] {
          gate::Run held(TestProgram::texts, std::move(plan), start, lockSearch, testCalls);
          return gate::runHeld(program, held);
        },
        TestProgram::texts.outOfMemoryText);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    return {status, testing::internal::GetCapturedStderr(), std::move(out)};
  }

  static ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  ScratchDir scratch;
  gate::LockSearch lockSearch;
  TestProgram program;
};

TEST_F(InProcessRun, AMessageThatCannotBeReadIsNamedAndTheRunEndsWith4) {
  for (int n = 1; n <= 3; ++n) putMessage(n, "change");
  const std::string unread = readFile(message(2));
  TestCalls::failingReadInode = inodeOf(message(2));
  const Result result = run();
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "\rruntest: cannot read " + message(2).string() + ": " + std::strerror(EIO) + "\n");
  EXPECT_EQ(readFile(message(2)), unread);
  for (const int n : {1, 3}) EXPECT_NE(readFile(message(n)).find("changed"), std::string::npos) << n;
  EXPECT_EQ(readFile(log()), "written\nwritten\n");
}

TEST_F(InProcessRun, TheProgressShownBeforeMemoryRanOutReachesStandardOutput) {
  for (int n = 1; n <= 4; ++n) putMessage(n, "keep");
  program.onRemap = [](int n) {
    if (n == 3) throw std::bad_alloc();
  };
  const Result result = run();
  EXPECT_EQ(result.status, gate::exitStatus::outOfMemory);
  EXPECT_EQ(result.out, "\r#1\r#2\r#3");
}

TEST_F(InProcessRun, AMessageReplacedOrChangedBetweenItsReadAndItsWriteIsLeftForTheNextRun) {
  // What the tosser does to message 2 while its rule runs.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a new message renamed onto its name",
       [&] {
         writeFile(scratch / "arrived.tmp", testsupport::messageFileBytes(testsupport::makeHeader({.from = "Tosser"}),
                                                                          std::string("m2 change\r\n\0", 12)));
         fs::rename(scratch / "arrived.tmp", message(2));
       }},
      {"marked Sent in place, at the same size",
       [&] {
         const int fd = open(message(2).c_str(), O_WRONLY | O_CLOEXEC);
         const char sent[2] = {static_cast<char>(gate::attribute::sent), 0};
         ASSERT_EQ(pwrite(fd, sent, 2, 186), 2);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(log());
    for (int n = 1; n <= 3; ++n) putMessage(n, "change");
    std::string changed;
    program.onRemap = [&](int number) {
      if (number != 2) return;
      testsupport::untilChangeTimeMoves(message(2), scratch.path());
      c.change();
      changed = readFile(message(2));
    };
    const Result result = run();
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "\rruntest: " + message(2).string() + " changed during the run; left for the next run\n");
    EXPECT_EQ(readFile(message(2)), changed) << "the tosser's write was undone";
    EXPECT_EQ(readFile(log()), "written\nwritten\n") << "a message not written has no line";
  }
}

TEST_F(InProcessRun, WhatARunWroteIsSyncedBeforeItsStatusAndNothingElse) {
  struct Case {
    const char* what;
    const char* order;  // for message 1; message 2 is always left
    gate::RunMode mode = gate::RunMode::run;
    bool withLog = true;
    int syncfsError = 0, fdatasyncError = 0;
    std::vector<std::string> syncs{};  // "dir" or "log" for each call made, in order
    int status = 0;
    std::string err{};
  };
  const std::string dir = spool().string();
  const std::string logPath = log().string();
  const std::string eio = std::strerror(EIO);
  const std::vector<Case> cases = {
      {"nothing taken", "leave"},
      {"a write asked for that changes nothing", "keep"},
      {"one message written", "change", gate::RunMode::run, true, 0, 0, {"syncfs dir", "fdatasync log"}},
      {"one message written, no log", "change", gate::RunMode::run, false, 0, 0, {"syncfs dir"}},
      {"a dry run", "change", gate::RunMode::dryRun},
      {"the sync of the messages fails",
       "change",
       gate::RunMode::run,
       true,
       EIO,
       0,
       {"syncfs dir", "fdatasync log"},
       4,
       "runtest: cannot sync " + dir + ": " + eio + "\n"},
      {"the sync of the log fails",
       "change",
       gate::RunMode::run,
       true,
       0,
       EIO,
       {"syncfs dir", "fdatasync log"},
       4,
       "runtest: cannot sync log " + logPath + ": " + eio + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCalls::reset();
    fs::remove(log());
    putMessage(1, c.order);
    putMessage(2, "leave");
    TestCalls::syncfsError = c.syncfsError;
    TestCalls::fdatasyncError = c.fdatasyncError;
    const Result result = run(c.mode, c.withLog);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> syncs;
    for (const auto& [call, inode] : TestCalls::syncs)
      syncs.push_back(call + (inode == inodeOf(spool()) ? " dir" : inode == inodeOf(log()) ? " log" : " other"));
    EXPECT_EQ(syncs, c.syncs);
  }
}

TEST_F(InProcessRun, LogLinesReachTheFileWithinASecondWhileTheRunGoesOn) {
  putMessage(1, "change");
  for (int n = 2; n <= 4; ++n) putMessage(n, "leave");
  // Half a second passes in each message's rule; what the log file holds
  // as each rule begins.
  std::map<int, std::string> logSeen;
  program.onRemap = [&](int number) {
    logSeen[number] = fs::exists(log()) ? readFile(log()) : "";
    TestCalls::now = number * 500;
  };
  const Result result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  // Line 1 is kept from 500 ms on: not out at 1000 ms, out by 1500 ms
  // though no other line came.
  EXPECT_EQ(logSeen, (std::map<int, std::string>{{1, ""}, {2, ""}, {3, ""}, {4, "written\n"}}));
  EXPECT_EQ(readFile(log()), "written\n");
}

TEST(GatheredProgress, GivesEveryTextWholeAndInOrderWhateverItsLength) {
  struct Case {
    const char* what;
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"the programs' texts", "\r#", "    "},
      {"no text around the number", "", ""},
      {"longer than a block", std::string(17, 'b'), "a"},
      {"longer than all the room", "b", std::string(5000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    testing::internal::CaptureStdout();
    {
      gate::GatheredProgress progress;
      progress.setText(c.before, c.after);
      // More than the room holds at a time, and numbers of every length.
      for (const int n : {1, 22, 333, 4444, 55555, 666666, 7777777, 88888888, 999999999, 1000000000, -2147483647 - 1})
        for (int i = 0; i < 200; ++i) {
          progress.addNumber(std::to_string(n));
          expected += c.before + std::to_string(n) + c.after;
        }
      progress.handOver();
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  }
}

}  // namespace
