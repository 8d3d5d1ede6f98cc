// Both built programs over a spool directory that other systems filled and
// that other programs change while the run goes on: files too short to be
// messages, bodies at and over the size limit, names without their NUL,
// binary garbage, entries that are no ordinary files, and messages removed
// or replaced between the scan and their turn. Every run must end normally,
// with every other message processed and nothing written where it should not
// be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "programs/both_programs.h"
#include "programs/spool.h"
#include "programs/users.h"
#include "support/held_run.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace bit = gate::attribute;
using programs::afterBanner;
using programs::Program;
using testsupport::HeaderFields;
using testsupport::makeHeader;
using testsupport::messageFileBytes;
using testsupport::readFile;
using testsupport::writeFile;

constexpr std::int32_t maxsize = 300;

// A message both programs take: Zandrel as inbound mail from the gateway,
// Vossek as one written at this system.
const HeaderFields takenFields = testsupport::inboundFromGateway;
const std::string takenBody = "From: a@b.c\r\n\r\nHello\r\n";

std::string takenMessage(std::string_view address = "a@b.c") {
  return messageFileBytes(makeHeader(takenFields), "From: " + std::string(address) + "\r\n\r\nHello\r\n");
}

// ---- What a file must look like after the run ----

std::string textOf(const std::string& file) {
  if (file.size() <= gate::headerSize) return "";
  const std::string body = file.substr(gate::headerSize);
  return body.substr(0, body.find('\0'));
}

std::string_view nameField(const std::string& file, std::size_t offset) {
  const std::string_view field = std::string_view(file).substr(offset, gate::nameFieldSize);
  return field.substr(0, field.find('\0'));
}

// Subject, date, times read, cost, zones, points and the reply links: no
// rule of either program changes them.
void expectFieldsNoRuleChanges(const std::string& before, const std::string& after) {
  ASSERT_GE(after.size(), gate::headerSize);
  struct Span {
    std::size_t offset, size;
  };
  for (const Span span : {Span{72, 94}, Span{170, 2}, Span{176, 10}, Span{188, 2}})
    EXPECT_EQ(after.substr(span.offset, span.size), before.substr(span.offset, span.size)) << "offset " << span.offset;
}

// What a program must have done to one message file.
struct Expect {
  bool rewritten = false;
  std::string textStart;            // the text written back begins with this
  std::optional<std::string> from;  // the From name then
  std::optional<std::string> to;    // the To name then
};

const Expect untouched{};
Expect taken(std::string address = "a@b.c") {
  return {true, "From: " + address + "\r\n\r\nHello\r\n", address, "Sysop"};
}

void expectOutcome(const std::string& before, const std::string& after, const Expect& expect) {
  if (!expect.rewritten) {
    EXPECT_EQ(after, before) << "must not change by a byte";
    return;
  }
  EXPECT_NE(after, before) << "was not written back";
  EXPECT_GE(after.size(), before.size()) << "a message file is never truncated";
  expectFieldsNoRuleChanges(before, after);
  EXPECT_TRUE(textOf(after).starts_with(expect.textStart)) << testing::PrintToString(textOf(after));
  if (expect.from) {
    EXPECT_EQ(nameField(after, 0), *expect.from);
  }
  if (expect.to) {
    EXPECT_EQ(nameField(after, 36), *expect.to);
  }
}

// ---- A gateway system in a scratch directory ----

class HostileFiles : public testing::TestWithParam<Program> {
 protected:
  HostileFiles() {
    fs::create_directory(spool());
    fs::create_directory(outside());
    writeFile(configPath(), "aka 2:250/12\naka 2:251/99\nmaxsize " + std::to_string(maxsize) + "\nmail " +
                                spool().string() + "\nlog " + (scratch / "zandrel.log").string() + "\n");
  }

  fs::path spool() const { return scratch / "spool"; }
  fs::path outside() const { return scratch / "outside"; }
  fs::path configPath() const { return scratch / "gate.cfg"; }
  fs::path message(int number) const { return spool() / (std::to_string(number) + ".MSG"); }

  testsupport::ProgramRun programRun() const {
    testsupport::ProgramRun run{.binary = GetParam().path(),
                                .args = {},
                                .workingDirectory = scratch.path(),
                                .environment = {{"ZANDREL", configPath().string()}, {"TZ", "UTC"}},
                                .timeoutSeconds = 30};
    if (GetParam().takesDirectoryArgument) run.args.push_back(spool().string());
    return run;
  }

  // The names in a directory, and the bytes of its regular files.
  static std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      found[name] = entry.is_regular_file() && !entry.is_symlink() ? readFile(entry.path()) : "<not a file>";
    }
    return found;
  }

  // Beside the spool and the configuration only the program's own log may
  // appear, and whatever the test itself put there.
  void expectNothingNewAtTheTop(std::set<std::string> expected = {}) const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path()))
      names.insert(entry.path().filename().string());
    names.erase("zandrel.log");
    expected.insert({"gate.cfg", "outside", "spool"});
    EXPECT_EQ(names, expected);
  }

  testsupport::ScratchDir scratch;
};

// The progress text for the number, as both programs begin it.
bool showsProgress(const std::string& out, int number) {
  const std::string mark = "\r#" + std::to_string(number);
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    const std::size_t next = at + mark.size();
    if (next == out.size() || out[next] < '0' || out[next] > '9') return true;
  }
  return false;
}

std::string garbage(std::size_t size, unsigned seed, bool withNul) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(withNul ? 0 : 1, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(generator));
  return bytes;
}

TEST_P(HostileFiles, EveryOtherMessageIsProcessedAndNothingIsWrittenWhereItShouldNotBe) {
  const bool zandrel = !GetParam().takesDirectoryArgument;
  const std::string taken1 = takenMessage();
  const std::string header = taken1.substr(0, gate::headerSize);

  // Both names without their NUL, the To name holding an Internet address:
  // Zandrel hands the message to the gateway and writes all 36 bytes into
  // the "To:" line; Vossek takes the From line and leaves the To name as it is.
  gate::MessageHeader noNul = makeHeader(takenFields);
  const std::string fromName(36, 'S');
  std::copy(fromName.begin(), fromName.end(), noNul.fromUserName.begin());
  const std::string toName = std::string(20, 't') + "@" + std::string(15, 'e');
  std::copy(toName.begin(), toName.end(), noNul.toUserName.begin());

  // A From line, then random bytes (control bytes, line ends and high bytes
  // alike), a NUL and more random bytes that are no longer text.
  const std::string garbageText = "From: a@b.c\r\n" + garbage(180, 1, false);
  const std::string garbageBody = garbageText + std::string(1, '\0') + garbage(100, 2, true);
  ASSERT_EQ(garbageText.find("From:", 1), std::string::npos);

  gate::MessageHeader allBits = makeHeader(takenFields);
  allBits.attribute = 0xFFFF;
  gate::MessageHeader allButSent = allBits;
  allButSent.attribute = static_cast<std::uint16_t>(0xFFFF & ~bit::sent);

  struct File {
    int number;
    const char* what;
    std::string bytes;
    Expect zandrel, vossek;
  };
  const std::string atLimit = "From: a@b.c\r\n" + std::string(maxsize - 13, 'y');
  const std::vector<File> files = {
      {1, "an ordinary message before the hostile ones", taken1, taken(), taken()},
      {2, "0 bytes", "", untouched, untouched},
      {3, "189 bytes", header.substr(0, 189), untouched, untouched},
      {4, "190 bytes: a header and no body", header, untouched, untouched},
      {8,
       "191 bytes: a one-byte body",
       header + "x",
       {true, "x\r\n", "Uucp", "Sysop"},
       {true, "x\r\n", "Uucp", "Sysop"}},
      {9,
       "a body of maxsize",
       messageFileBytes(makeHeader(takenFields), atLimit),
       {true, atLimit, "a@b.c", "Sysop"},
       {true, atLimit, "a@b.c", "Sysop"}},
      {10, "a body of maxsize + 1", messageFileBytes(makeHeader(takenFields), atLimit + "y"), untouched, untouched},
      {11,
       "names without their NUL",
       messageFileBytes(noNul, takenBody),
       {true, "To: " + toName + "\r\n" + takenBody, fromName, "Usenet"},
       {true, takenBody, "a@b.c", toName}},
      {12,
       "binary garbage behind a From line",
       messageFileBytes(makeHeader(takenFields), garbageBody),
       {true, "From: a@b.c\r\n", "a@b.c", "Sysop"},
       {true, "From: a@b.c\r\n", "a@b.c", "Sysop"}},
      {13, "binary garbage, header and all", garbage(900, 3, true), {}, {}},
      {14, "every attribute bit set", messageFileBytes(allBits, takenBody), untouched, untouched},
      {15, "every attribute bit but Sent", messageFileBytes(allButSent, takenBody), untouched, taken()},
      {16, "read-only", taken1, untouched, untouched},
      {20, "an ordinary message behind the hostile ones", taken1, taken(), taken()},
  };
  for (const File& file : files) writeFile(message(file.number), file.bytes);
  ASSERT_EQ(chmod(message(16).c_str(), 0444), 0);
  // Entries that are no ordinary files: a directory, a FIFO (opening it for
  // reading would wait for a writer) and a link that would lead a write out
  // of the spool.
  fs::create_directory(message(5));
  writeFile(message(5) / "1.MSG", taken1);
  ASSERT_EQ(mkfifo(message(6).c_str(), 0644), 0);
  writeFile(outside() / "target.MSG", taken1);
  fs::create_symlink(outside() / "target.MSG", message(7));
  const auto spoolBefore = contents(spool());

  testsupport::ProgramRun run = programRun();
  run.timeoutSeconds = 20;
  const testsupport::ProgramResult result = testsupport::runProgram(run);
  // Mail a rule would take but for its size is told, on every run.
  EXPECT_EQ(result.status, 4) << "a run that hangs or crashes has no exit status\n" << result.err;
  EXPECT_EQ(afterBanner(result.err, GetParam()), "\r" + std::string(GetParam().name) + ": " + message(10).string() + " has " +
                                                     std::to_string(maxsize + 1) + " bytes of text, over maxsize " +
                                                     std::to_string(maxsize) + "; left as it is\n");
  for (const File& file : files)
    EXPECT_TRUE(showsProgress(result.out, file.number)) << "no progress for " << file.number;
  // The scan lists ordinary files only: the others are not even visited.
  for (const int number : {5, 6, 7}) EXPECT_FALSE(showsProgress(result.out, number)) << number;

  for (const File& file : files) {
    SCOPED_TRACE(std::to_string(file.number) + ".MSG: " + file.what);
    const std::string after = readFile(message(file.number));
    if (file.number == 13) {
      // Whatever the garbage asks for, the file keeps its size or grows.
      EXPECT_GE(after.size(), file.bytes.size());
      if (after != file.bytes) expectFieldsNoRuleChanges(file.bytes, after);
      continue;
    }
    expectOutcome(file.bytes, after, zandrel ? file.zandrel : file.vossek);
  }
  // Vossek changes no attribute bit.
  EXPECT_EQ(readFile(message(15)).substr(186, 2), messageFileBytes(allButSent, "").substr(186, 2));
  EXPECT_EQ(fs::status(message(16)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(fs::is_directory(message(5)));
  EXPECT_EQ(readFile(message(5) / "1.MSG"), taken1);
  EXPECT_TRUE(fs::is_fifo(message(6)));
  EXPECT_TRUE(fs::is_symlink(message(7)));
  EXPECT_EQ(fs::read_symlink(message(7)), outside() / "target.MSG");
  EXPECT_EQ(readFile(outside() / "target.MSG"), taken1);

  // Nothing created, nothing removed.
  std::set<std::string> namesBefore, namesAfter;
  for (const auto& [name, bytes] : spoolBefore) namesBefore.insert(name);
  for (const auto& [name, bytes] : contents(spool())) namesAfter.insert(name);
  EXPECT_EQ(namesAfter, namesBefore);
  EXPECT_EQ(contents(outside()), (std::map<std::string, std::string>{{"target.MSG", taken1}}));
  expectNothingNewAtTheTop();
}

// ---- A directory that changes under the run ----

TEST_P(HostileFiles, MessagesRemovedOrReplacedAfterTheScan) {
  constexpr int count = 200;
  const std::string original = takenMessage();
  for (int n = 1; n <= count; ++n) writeFile(message(n), original);
  writeFile(outside() / "target.MSG", original);

  // The program is held behind its scan, before it opens the first message.
  testsupport::HeldRun run(programRun(), scratch / "stdout", scratch / "stderr");
  ASSERT_EQ(run.failure(), "");
  EXPECT_EQ(fs::path(run.heldAt()).filename(), "1.MSG") << run.heldAt();
  const int removed = count - 6, toLink = count - 5, toFifo = count - 4, toDirectory = count - 3,
            madeReadOnly = count - 2, replaced = count - 1;
  fs::remove(message(removed));
  fs::remove(message(toLink));
  fs::create_symlink(outside() / "target.MSG", message(toLink));
  fs::remove(message(toFifo));
  ASSERT_EQ(mkfifo(message(toFifo).c_str(), 0644), 0);
  fs::remove(message(toDirectory));
  fs::create_directory(message(toDirectory));
  ASSERT_EQ(chmod(message(madeReadOnly).c_str(), 0444), 0);
  // A new file under the old name is simply the message of that number now.
  const std::string newMessage = takenMessage("new@b.c");
  fs::remove(message(replaced));
  writeFile(message(replaced), newMessage);

  EXPECT_EQ(run.release(), 0) << "the run hung or did not end normally";
  EXPECT_EQ(afterBanner(readFile(scratch / "stderr"), GetParam()), "");

  EXPECT_FALSE(fs::exists(fs::symlink_status(message(removed)))) << "a removed message was created again";
  EXPECT_TRUE(fs::is_symlink(message(toLink)));
  EXPECT_EQ(readFile(outside() / "target.MSG"), original);
  EXPECT_TRUE(fs::is_fifo(message(toFifo)));
  EXPECT_TRUE(fs::is_directory(message(toDirectory)));
  EXPECT_TRUE(fs::is_empty(message(toDirectory)));
  EXPECT_EQ(readFile(message(madeReadOnly)), original);
  expectOutcome(newMessage, readFile(message(replaced)), taken("new@b.c"));
  for (int n = 1; n <= count; ++n) {
    if (n >= removed && n <= replaced) continue;
    SCOPED_TRACE(n);
    expectOutcome(original, readFile(message(n)), taken());
  }
  EXPECT_EQ(contents(outside()), (std::map<std::string, std::string>{{"target.MSG", original}}));
  expectNothingNewAtTheTop({"stdout", "stderr"});
}

TEST_P(HostileFiles, ADirectorySwappedAfterTheStartChangesNothingTheRunDoes) {
  const std::string original = takenMessage();
  for (int n = 1; n <= 3; ++n) writeFile(message(n), original);

  // Held at its first message, the run has opened and listed the spool;
  // then the spool is moved away and another directory, with other
  // messages, takes its name.
  testsupport::HeldRun run(programRun(), scratch / "stdout", scratch / "stderr");
  ASSERT_EQ(run.failure(), "");
  const fs::path moved = scratch / "moved";
  fs::rename(spool(), moved);
  fs::create_directory(spool());
  const std::string other = takenMessage("other@b.c");
  for (int n = 1; n <= 5; ++n) writeFile(message(n), other);

  EXPECT_EQ(run.release(), 0) << "the run hung or did not end normally";
  EXPECT_EQ(afterBanner(readFile(scratch / "stderr"), GetParam()), "");
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    expectOutcome(original, readFile(moved / (std::to_string(n) + ".MSG")), taken());
  }
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(readFile(message(n)), other) << n << ".MSG of the new directory was changed";
  expectNothingNewAtTheTop({"stdout", "stderr", "moved"});
}

// ---- What another program or user does to a message ----

TEST_P(HostileFiles, AMessageChangedInPlaceBetweenItsReadAndItsWriteIsLeftForTheNextRun) {
  const std::string original = takenMessage();
  for (int n = 1; n <= 3; ++n) writeFile(message(n), original);
  // Held behind message 2's read and rule, at its reopen for writing; the
  // tosser marks it Sent there, in place, at the same size, as it does
  // once it has packed a message for its way.
  testsupport::HeldRun run(programRun(), scratch / "stdout", scratch / "stderr",
                           testsupport::HoldPoint{.name = "2.MSG", .openNumber = 2});
  ASSERT_EQ(run.failure(), "");
  testsupport::untilChangeTimeMoves(message(2), scratch.path());
  gate::MessageHeader sent = makeHeader(takenFields);
  sent.attribute = bit::sent;
  std::string marked = original;
  marked.replace(186, 2, messageFileBytes(sent, "").substr(186, 2));
  writeFile(message(2), marked);

  EXPECT_EQ(run.release(), 4);
  EXPECT_EQ(afterBanner(readFile(scratch / "stderr"), GetParam()),
            "\r" + std::string(GetParam().name) + ": " + message(2).string() +
                " changed during the run; left for the next run\n");
  EXPECT_EQ(readFile(message(2)), marked) << "the tosser's Sent mark was undone";
  for (const int n : {1, 3}) expectOutcome(original, readFile(message(n)), taken());
}

TEST_P(HostileFiles, AMessageWithOtherLinksIsNeverWritten) {
  // Another user of the spool links a file of the runner's, from outside
  // the spool, in as a message (fs.protected_hardlinks=0 lets anyone link
  // any file): rewriting it would rewrite that file.
  const programs::Users users;
  for (const programs::Who runner : {programs::Who::root, programs::Who::ordinary}) {
    if (!users.canRun(runner)) continue;
    SCOPED_TRACE(programs::nameOf(runner));
    const std::string original = takenMessage();
    for (const int n : {1, 3}) writeFile(message(n), original);
    writeFile(outside() / "target", original);
    fs::remove(message(2));
    ASSERT_EQ(::link((outside() / "target").c_str(), message(2).c_str()), 0);
    fs::remove(scratch / "zandrel.log");
    // The runner's own tree, all of it.
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& path : {scratch.path(), spool(), outside(), configPath(), message(1), message(2), message(3)})
      ASSERT_TRUE(users.give(path, runner)) << path;
    testsupport::ProgramRun run = programRun();
    run.user = users.runAs(runner);
    const testsupport::ProgramResult result = testsupport::runProgram(run);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(afterBanner(result.err, GetParam()),
              "\r" + std::string(GetParam().name) + ": " + message(2).string() + " has other links; left as it is\n");
    EXPECT_EQ(readFile(outside() / "target"), original) << "the file outside the spool was rewritten";
    for (const int n : {1, 3}) expectOutcome(original, readFile(message(n)), taken());
    fs::remove(outside() / "target");
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HostileFiles, programs::bothPrograms, programs::programName);

}  // namespace
