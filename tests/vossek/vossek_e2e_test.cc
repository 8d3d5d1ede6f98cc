// The built vossek run as a sysop's script runs it: in a scratch directory,
// with an environment of its own, its console and files compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HeaderFields;
using testsupport::makeHeader;
using testsupport::ProgramResult;
using testsupport::readFile;
using testsupport::writeFile;

// The program under test.
const std::string vossekProgram = testsupport::programPath("vossek");

// Held as a std::string because the --version case compares the whole of standard output with it,
// while expectStderr strips it from standard error.
const std::string banner(testsupport::vossekBanner);
const std::string usage = "usage: Vossek directory newsgroupname\n";
// Progress is written as "\r#1\r#2", each number over the one before it. This ending blanks out
// the last number and closes the line.
const std::string progressEnd = "\r              \n";

// Primary 2:5/7, second address 2:9/11.
const std::string configText = "; the gateway's addresses\r\naka 2:5/7@fidonet\r\naka 2:9/11\r\n";

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

// 70 characters, a blank and 10 more make a line of 81 before its CR LF, which has to be wrapped.
const std::string longLine = repeated(70, 'x') + " " + repeated(10, 'y') + "\r\n";
// The blank gives way to a lone carriage return, so wrapping leaves the text as long as it was.
const std::string longLineWrapped = repeated(70, 'x') + "\r" + repeated(10, 'y') + "\r\n";

// Builds a whole file from the fields, so a test can write it, keep it as the old image and
// compare against it later.
std::string messageFile(const HeaderFields& fields, const std::string& body) {
  return testsupport::messageFileBytes(makeHeader(fields), body);
}

using testsupport::imageAfterRewrite;

// The header expected after a remap: a new from name and the primary address 5/7 as origin. The to
// name, the destination and the attribute stay as the fields have them, so a message from 9/11
// comes back as one from 5/7 with the rest intact.
gate::MessageHeader remappedHeader(const HeaderFields& fields, const std::string& from) {
  gate::MessageHeader header = makeHeader(fields);
  gate::setFieldText(header.fromUserName, from);
  header.origNet = 5;
  header.origNode = 7;
  return header;
}

// The banner and one authorship line of any wording come first on standard
// error; the rest must be exactly `rest`.
void expectStderr(const std::string& err, const std::string& rest) {
  EXPECT_EQ(testsupport::afterBanner(err, banner), rest);
}

// Runs vossek with a configuration that only the variable ZANDREL names. The scratch directory is
// open to the tests, which build areas in it and read the files back after the run.
class VossekRun : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(configPath(), configText); }

  fs::path configPath() const { return scratch / "gate.cfg"; }

  // Runs in the scratch directory with the configuration named by ZANDREL.
  ProgramResult run(const std::vector<std::string>& args) const {
    // The initialisers go by position: program, arguments, working directory, environment. A
    // relative area such as "Area" is thus looked up in the scratch directory.
    return testsupport::runProgram({vossekProgram, args, scratch.path(), {{"ZANDREL", configPath().string()}}});
  }

  // May be called again for the same name, since create_directory accepts a directory that is
  // already there. FurtherArgumentsAreRefusedBeforeAnythingIsRead relies on that in its loop.
  fs::path area(const std::string& name) const {
    fs::create_directory(scratch / name);
    return scratch / name;
  }

  testsupport::ScratchDir scratch;
};

TEST(VossekStart, WithoutConfigurationEndsBeforeLookingAtArguments) {
  // None, one and two arguments must all end alike. Without any, the usage would be the answer if
  // the arguments were looked at first.
  const std::vector<std::vector<std::string>> argLists = {{}, {"Area"}, {"Area", "news.group"}};
  for (const auto& args : argLists) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The system-wide file is looked for whatever the variables say.
    if (const auto file = testsupport::systemConfigFilePresent()) GTEST_SKIP() << *file << " exists";
    testsupport::ScratchDir empty;
    // SEADOG and BINKLEY name a directory without a configuration, so the search goes through them
    // and still finds nothing.
    const ProgramResult r = testsupport::runProgram(
        {vossekProgram, args, empty.path(), {{"SEADOG", empty.path().string()}, {"BINKLEY", empty.path().string()}}});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    expectStderr(r.err, "Cannot find Zandrel.CFG, exiting...\n");
  }
}

TEST(VossekStart, WithConfigurationButNoDirectoryShowsUsage) {
  testsupport::ScratchDir scratch;
  writeFile(scratch / "named.cfg", configText);
  fs::create_directory(scratch / "work");
  writeFile(scratch / "work" / "zandrel.cfg", configText);
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
  };
  // The second case has an empty environment, so zandrel.cfg in the working directory must be
  // found without any variable.
  const std::vector<Case> cases = {
      {"named by ZANDREL", {{"ZANDREL", (scratch / "named.cfg").string()}}},
      {"zandrel.cfg in the working directory", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No arguments at all: with the configuration found, the missing directory is what ends the
    // run, with status 1 instead of 255.
    const ProgramResult r = testsupport::runProgram({vossekProgram, {}, scratch / "work", c.environment});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expectStderr(r.err, usage);
  }
}

TEST(VossekStart, LongOptionsAnswerOnStdoutWithoutConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // --help: the usage line as -h shows it, then the long options.
  const std::string help = usage + std::string(testsupport::vossekLongOptions);
  // Case does not matter, and an option is honoured after a directory name too. Although "Area"
  // doesn't exist here, the help is still the answer.
  const std::vector<Case> cases = {
      {{"--help"}, help},      {{"--HeLp"}, help},         {{"--version"}, banner},
      {{"--VERSION"}, banner}, {{"Area", "--help"}, help},
  };
  testsupport::ScratchDir empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult r = testsupport::runProgram(
        {vossekProgram, c.args, empty.path(), {{"SEADOG", empty.path().string()}, {"BINKLEY", empty.path().string()}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // The banner is absent from standard error too, so the output can be piped or captured by
    // itself.
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(VossekRun, NothingToProcess) {
  // Three files that must not count as messages: number 0, a name without the extension, and a
  // name that is no number. The directory must behave like the empty one.
  const fs::path noMessages = area("NoMessages");
  writeFile(noMessages / "0.MSG", messageFile({}, "number 0 is no message\r\n"));
  writeFile(noMessages / "notes.txt", "not a message\r\n");
  writeFile(noMessages / "abc.msg", messageFile({}, "no number\r\n"));
  area("Empty");
  for (const char* dir : {"Empty", "NoMessages"}) {
    SCOPED_TRACE(dir);
    const ProgramResult r = run({dir});
    EXPECT_EQ(r.status, 0);
    // With no message to number, neither progress nor its closing line is written, and the status
    // is still 0.
    EXPECT_EQ(r.out, "");
    expectStderr(r.err, "No messages to process\n");
  }
}

TEST_F(VossekRun, ADirectoryThatCannotBeReadStopsWithStatus3) {
  writeFile(scratch / "notes.txt", "not a directory\r\n");
  struct Case {
    std::string argument;
    std::string reason;
  };
  // The reasons are the system's own error texts. A path that leads through a plain file, as
  // notes.txt/Area does, gives "Not a directory" and not "No such file or directory".
  const std::vector<Case> cases = {
      {"Missing", "No such file or directory"},
      // A glob that matched nothing reaches the program as it was written.
      {(scratch / "news" / "*").string(), "No such file or directory"},
      {"notes.txt", "Not a directory"},
      {"notes.txt/Area", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const ProgramResult r = run({c.argument});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    // The argument is repeated exactly as given, relative or absolute, so that a mistake in a
    // script can be recognised.
    expectStderr(r.err, "vossek: cannot read directory " + c.argument + ": " + c.reason + "\n");
  }
}

TEST_F(VossekRun, FullRunOverADirectory) {
  // The configured netmail directory is not this program's business.
  const fs::path netmail = area("Netmail");
  // Replaces the file from SetUp, adding a mail key. The message put there comes from 5/7 and has
  // a From: line, so it would be remapped if vossek processed that directory.
  writeFile(configPath(), configText + "mail " + netmail.string() + "\r\n");
  const std::string netmailMessage = messageFile({.origNet = 5, .origNode = 7}, "From: a@b.c\r\n");
  writeFile(netmail / "1.MSG", netmailMessage);

  const fs::path dir = area("Area");
  // From the second address, so the remap must show in the origin as well: 9/11 becomes 5/7. The
  // local bit has to survive.
  const HeaderFields own{.origNet = 9, .origNode = 11, .attribute = gate::attribute::local};
  // The address is in mixed case and its line carries a name in brackets; the from name must
  // become the bare address in lower case. The long line is there to show that a remapped message
  // is not wrapped.
  const std::string ownBody = "From: Jo.Writer@Example.ORG (Jo)\r\n\r\n" + longLine;
  const std::string ownOld = messageFile(own, ownBody);

  // Net 1, node 1 is neither of the configured addresses, so the header stays and just the long
  // line is wrapped.
  const HeaderFields foreign{.origNet = 1, .origNode = 1};
  const std::string foreignBody = "From: other@b.c\r\n" + longLine;
  const std::string foreignOld = messageFile(foreign, foreignBody);

  // Has one of our addresses, a From: line, a long line and trailing blank lines, yet the sent bit
  // alone must keep every byte as it is.
  const std::string sentOld = messageFile({.origNet = 5, .origNode = 7, .attribute = gate::attribute::sent},
                                          "From: s@b.c\r\n" + longLine + "\r\n  \r\n");

  // Unsent and unchanged, written back all the same: trailing blank lines go,
  // the file keeps its size, and the old bytes stay behind the new NUL.
  const HeaderFields plain{.origNet = 5, .origNode = 7};
  // The NUL is added as a string of its own, because one inside a literal would end it early. The
  // body has 30 bytes: 21 of text, the NUL and 8 behind it. The rewrite puts 13 bytes of text and
  // a NUL over its start, so the last 16 old bytes remain.
  const std::string plainOld = messageFile(plain, "Just a note\r\n\r\n \t\r\n\r\n" + std::string(1, '\0') + "old rest");

  // A header with no body at all. It is counted in the progress but left alone.
  const std::string tooShort = messageFile(own, "");

  writeFile(dir / "2.MSG", ownOld);
  writeFile(dir / "5.MSG", foreignOld);
  writeFile(dir / "7.msg", sentOld);
  writeFile(dir / "9.MSG", plainOld);
  writeFile(dir / "12.MSG", tooShort);
  writeFile(dir / "readme.txt", "not a message");

  const ProgramResult r = run({"Area"});
  EXPECT_EQ(r.status, 0);
  // The order is by number, not by name: as text, 12 would come before 2. The lower-case 7.msg
  // takes its place among the others.
  EXPECT_EQ(r.out, "\r#2\r#5\r#7\r#9\r#12" + progressEnd);
  expectStderr(r.err, "");

  // The body is expected back unchanged, long line included; the header is what differs.
  EXPECT_EQ(readFile(dir / "2.MSG"), imageAfterRewrite(ownOld, remappedHeader(own, "jo.writer@example.org"), ownBody));
  EXPECT_EQ(readFile(dir / "5.MSG"),
            imageAfterRewrite(foreignOld, makeHeader(foreign), "From: other@b.c\r\n" + longLineWrapped));
  EXPECT_EQ(readFile(dir / "7.msg"), sentOld);
  const std::string plainNew = readFile(dir / "9.MSG");
  EXPECT_EQ(plainNew, imageAfterRewrite(plainOld, makeHeader(plain), "Just a note\r\n"));
  EXPECT_EQ(plainNew.size(), plainOld.size());
  EXPECT_EQ(readFile(dir / "12.MSG"), tooShort);
  EXPECT_EQ(readFile(netmail / "1.MSG"), netmailMessage);
  // No log, no new files.
  EXPECT_FALSE(fs::exists(scratch / "zandrel.log"));
  // Five messages and readme.txt. A temporary or backup file left behind would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
}

TEST_F(VossekRun, NewsgroupBecomesTheFromNameOfOwnMessages) {
  const fs::path dir = area("Area");
  // 30 + 1 + 9 + 4 = 44 characters, more than the 35 a from name holds, so the address has to be
  // kept in lines of the text.
  const std::string longAddress = repeated(30, 'l') + "@" + repeated(9, 'm') + ".com";
  const HeaderFields own{.origNet = 9, .origNode = 11};
  const HeaderFields foreign{.origNet = 1, .origNode = 1};
  struct File {
    HeaderFields fields;
    std::string body;
    std::string text;  // as written back
    // Tells which header the last loop expects: the remapped one, or the one the file began with.
    bool remapped;
  };
  // Own messages take the newsgroup as from name even without a From: line. The overlong address
  // gains control lines around its From: line, and 2:5/7 in them is the primary address. The
  // foreign message is wrapped but keeps its name. \001 is written in octal before FMPT because
  // \x01F would be read as one longer hexadecimal escape.
  const std::vector<File> files = {
      {own, "From: jo@b.c\r\n", "From: jo@b.c\r\n", true},
      {own, "Just a note\r\n", "Just a note\r\n", true},
      {own, "From: " + longAddress + "\r\n",
       "\x01REPLYADDR " + longAddress + "\r\n\x01REPLYTO 2:5/7 Uucp\r\nFrom: " + longAddress + "\r\n\001FMPT " +
           longAddress + "\r\n",
       true},
      {foreign, "From: jo@b.c\r\n" + longLine, "From: jo@b.c\r\n" + longLineWrapped, false},
  };
  // The old images are kept because the expected files depend on them: old bytes behind the new
  // text stay in place.
  std::vector<std::string> old;
  for (std::size_t i = 0; i < files.size(); ++i) {
    old.push_back(messageFile(files[i].fields, files[i].body));
    // Entry 0 becomes 1.MSG, since number 0 is no message.
    writeFile(dir / (std::to_string(i + 1) + ".MSG"), old.back());
  }

  const ProgramResult r = run({"Area", "Comp.Lang.MISC"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r#1\r#2\r#3\r#4" + progressEnd);
  expectStderr(r.err, "");
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i + 1);
    // The argument was Comp.Lang.MISC; the header must hold it in lower case.
    const gate::MessageHeader header =
        files[i].remapped ? remappedHeader(files[i].fields, "comp.lang.misc") : makeHeader(files[i].fields);
    EXPECT_EQ(readFile(dir / (std::to_string(i + 1) + ".MSG")), imageAfterRewrite(old[i], header, files[i].text));
  }
}

TEST_F(VossekRun, NewsgroupNameMustFitTheFromName) {
  const fs::path dir = area("Area");
  const HeaderFields own{.origNet = 5, .origNode = 7};
  const std::string old = messageFile(own, "From: jo@b.c\r\n");
  // "Alt.Test." has 9 characters and 26 more make 35, the longest name that fits. The assertion
  // below guards this sum, on which both halves of the test rest.
  const std::string name35 = "Alt.Test." + repeated(26, 'X');
  ASSERT_EQ(name35.size(), 35u);

  {
    SCOPED_TRACE("36 characters: refused before any message changes");
    // The message is one of ours and would be remapped, so finding it unchanged shows that the
    // name was refused first.
    writeFile(dir / "1.MSG", old);
    const ProgramResult r = run({"Area", name35 + "Y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expectStderr(r.err, "vossek: newsgroup name longer than 35 characters: " + name35 + "Y\n");
    EXPECT_EQ(readFile(dir / "1.MSG"), old);
  }
  {
    SCOPED_TRACE("35 characters fit");
    // Written afresh, so this half doesn't depend on how the first one left the file.
    writeFile(dir / "1.MSG", old);
    const ProgramResult r = run({"Area", name35});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r#1" + progressEnd);
    expectStderr(r.err, "");
    const gate::MessageHeader lowered = remappedHeader(own, "alt.test." + repeated(26, 'x'));
    EXPECT_EQ(readFile(dir / "1.MSG"), imageAfterRewrite(old, lowered, "From: jo@b.c\r\n"));
  }
}

TEST_F(VossekRun, FurtherArgumentsAreRefusedBeforeAnythingIsRead) {
  // From our second address and with a From: line, so any processing would show in the file.
  const std::string old = messageFile({.origNet = 9, .origNode = 11}, "From: Jo@B.C\r\n" + longLine);
  const std::vector<std::vector<std::string>> argLists = {{"Area", "news.group", "extra"},
                                                          {"Area", "news.group", "extra", "more"}};
  for (const auto& args : argLists) {
    SCOPED_TRACE(testing::PrintToString(args));
    writeFile(area("Area") / "3.MSG", old);
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Just the first surplus argument is named, even when there are two; the usage follows it.
    expectStderr(r.err, "vossek: unexpected argument extra\n" + usage);
    EXPECT_EQ(readFile(scratch / "Area" / "3.MSG"), old);
  }
}

TEST_F(VossekRun, DirectoryIsUsedExactlyAsGiven) {
  // Names tell case apart here: "Area" and "AREA" are two directories.
  const HeaderFields own{.origNet = 5, .origNode = 7};
  const std::string old = messageFile(own, "From: jo@b.c\r\n");
  writeFile(area("Area") / "1.MSG", old);
  // The same message in both directories: the one named must change and the other must not.
  writeFile(area("AREA") / "1.MSG", old);

  const ProgramResult r = run({"Area"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r#1" + progressEnd);
  expectStderr(r.err, "");
  EXPECT_EQ(readFile(scratch / "Area" / "1.MSG"),
            imageAfterRewrite(old, remappedHeader(own, "jo@b.c"), "From: jo@b.c\r\n"));
  EXPECT_EQ(readFile(scratch / "AREA" / "1.MSG"), old);

  // With "Area" and "AREA" both present, "area" must match neither.
  const ProgramResult lower = run({"area"});
  EXPECT_EQ(lower.status, 3);
  EXPECT_EQ(lower.out, "");
  expectStderr(lower.err, "vossek: cannot read directory area: No such file or directory\n");
}

TEST_F(VossekRun, ReadOnlyMessageIsNotWritten) {
  const fs::path dir = area("Area");
  const HeaderFields own{.origNet = 5, .origNode = 7};
  const std::string old = messageFile(own, "From: jo@b.c\r\n");
  writeFile(dir / "1.MSG", old);
  // A twin of 1.MSG that stays writable. That it is remapped shows that the permissions alone hold
  // the other back.
  writeFile(dir / "2.MSG", old);
  // Write permission for nobody: not to be changed, even by root.
  ASSERT_EQ(chmod((dir / "1.MSG").c_str(), 0444), 0);

  const ProgramResult r = run({"Area"});
  EXPECT_EQ(r.status, 0);
  // The read-only message is still counted in the progress, and passing it over is neither an
  // error nor a reason for a message on standard error.
  EXPECT_EQ(r.out, "\r#1\r#2" + progressEnd);
  expectStderr(r.err, "");
  EXPECT_EQ(readFile(dir / "1.MSG"), old);
  EXPECT_EQ(readFile(dir / "2.MSG"), imageAfterRewrite(old, remappedHeader(own, "jo@b.c"), "From: jo@b.c\r\n"));
}

}  // namespace
