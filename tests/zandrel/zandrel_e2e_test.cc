// End-to-end runs of the built zandrel: a gateway directory with a
// zandrel.cfg and a netmail directory is made in code, the program runs in
// it, and its exit status, console, log and message files are compared byte
// for byte with what the run must leave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace bit = gate::attribute;
using testsupport::HeaderFields;
using testsupport::makeHeader;
using testsupport::messageFileBytes;
using testsupport::readFile;
using testsupport::writeFile;

// Standard error of a run begins with this banner, which afterBanner takes off before a test
// compares the rest. A --version run prints the same text on standard output instead.
constexpr std::string_view bannerLine = testsupport::zandrelBanner;
// Compared whole, blank lines included. A short usage option sends it to standard error with
// status 1; --help sends it to standard output with status 0 and the long options behind it.
constexpr std::string_view usageText =
    "\nusage: Zandrel [-i | -o] [-l] [-s]\n"
    "       -i  maps only inbound  messages\n"
    "       -o  maps only outbound messages\n"
    "       -l  sets LOCAL bit OFF\n\n"
    "       -s  sets SEAmail kludge on inbound\n\n";
// Expected on standard error, not standard output, and together with status 0: an idle gateway is
// no failure.
constexpr std::string_view noMessages = "\nNo messages to process ... Exiting ...\n";

// This system is 2:250/12 with a second address 2:251/99; the gateway keeps
// the default name "Usenet". CR LF line ends, as a config copied from DOS.
constexpr std::string_view standardConfig =
    "; test gateway\r\n"
    "uname mygate\r\n"
    "mail netmail\r\n"
    "aka 2:250/12@FidoNet\r\n"
    "aka 2:251/99\r\n";

// Every Via line of a run carries the run's stamp, filled in for {STAMP}.
const std::string via = testsupport::zandrelVia + " mygate 2:250/12 {STAMP}\r\n";
// Stands in front of an inbound text when -s is given. The \x01 escape ends at the X because X is
// no hex digit; a letter from A to F there would be read as part of the escape.
const std::string xfm = "\x01XFM 2:250/12@FIDONET\r\n\r\n";

// The two bits a rewritten message gains when -l is not given. They are combined with 0x7001 where
// those bits were set before the run, while a crash bit set beforehand is gone afterwards.
constexpr std::uint16_t remapped = bit::local | bit::inTransit;

// ---- Running the program ----

struct Outcome {
  // Exit status and the two captured streams. Both streams are compared exactly, so a stray byte
  // on either one fails a test.
  testsupport::ProgramResult result;
  // The stamps the run may have formed: the minute at its start and, when
  // a minute boundary passed during the run, the minute at its end.
  std::vector<std::string> stamps;
};

// Runs the program once and records which Via stamps it may have written. Gateway::run comes
// through here too; tests that need their own environment variables or a directory without a
// configuration call it directly.
Outcome runZandrel(const fs::path& workingDirectory, std::vector<std::string> args,
                   std::map<std::string, std::string> environment = {}, int timeoutSeconds = 30) {
  // A fixed time zone keeps the child's stamp independent of the host's setting. emplace does not
  // overwrite, so a TZ that the caller put into the map would win.
  environment.emplace("TZ", "UTC");
  Outcome outcome;
  // Read before the program starts, and the end time after it has finished, so the moment the
  // program formed its stamp must lie between the two.
  const std::time_t start = std::time(nullptr);
  outcome.result = testsupport::runProgram({.binary = testsupport::programPath("zandrel"),
                                            .args = std::move(args),
                                            .workingDirectory = workingDirectory,
                                            .environment = std::move(environment),
                                            .timeoutSeconds = timeoutSeconds});
  const std::time_t end = std::time(nullptr);
  outcome.stamps.push_back(testsupport::viaStampAt(start));
  // The list has one entry or two and is never empty, so front() and back() can be used without a
  // check. Timeouts here are 30 seconds or less, so a run crosses at most one minute boundary and
  // two stamps are enough.
  if (testsupport::viaStampAt(end) != outcome.stamps.front()) outcome.stamps.push_back(testsupport::viaStampAt(end));
  return outcome;
}

// Binds the shared helper to this program's banner. An empty result therefore means that the run
// printed its banner and no message after it.
std::string afterBanner(const std::string& err) { return testsupport::afterBanner(err, bannerLine); }

// A gateway system in a scratch directory: zandrel.cfg and netmail/.
class Gateway {
 public:
  // The netmail directory is made whatever the configuration says, so a test may pass one without
  // a mail key or with a mail key that points elsewhere.
  explicit Gateway(std::string_view config = standardConfig) {
    fs::create_directory(root() / "netmail");
    writeFile(root() / "zandrel.cfg", config);
  }
  // The reference leads into dir_, so it must not be kept longer than the Gateway itself.
  const fs::path& root() const { return dir_.path(); }
  // Only forms the path and creates nothing, so it also serves for links, FIFOs and directories
  // that a test makes itself.
  fs::path netmail(std::string_view name) const { return root() / "netmail" / name; }
  // Writes a message file and returns its bytes.
  std::string put(std::string_view name, std::string bytes) const {
    // An existing file of that name is replaced. The returned bytes are the state before the run,
    // which callers keep to prove a file untouched or to compute its expected image after a
    // rewrite.
    writeFile(netmail(name), bytes);
    return bytes;
  }
  // Passes no variables of its own, so the child is given just the TZ entry that runZandrel adds.
  // The configuration is found because the run's working directory is root().
  Outcome run(std::vector<std::string> args = {}, int timeoutSeconds = 30) const {
    return runZandrel(root(), std::move(args), {}, timeoutSeconds);
  }

 private:
  testsupport::ScratchDir dir_;
};

// ---- What a run must leave ----

std::string fillStamp(std::string text, const std::string& stamp) {
  // The 7 is the length of "{STAMP}". Each search starts again at the front, so the stamp itself
  // must not contain the marker or the loop would not end. A text without a marker comes back
  // unchanged, as for messages that get no Via line.
  for (std::size_t at; (at = text.find("{STAMP}")) != std::string::npos;) text.replace(at, 7, stamp);
  return text;
}

// The file is what writeMessage leaves over `original`: the header and the
// text, its {STAMP} filled in with one of the run's stamps.
void expectRewritten(const fs::path& path, const Outcome& outcome, const std::string& original,
                     const gate::MessageHeader& header, const std::string& text) {
  // Builds the whole expected file for one stamp. The original bytes are needed as well as the new
  // header and text, because old bytes behind a shorter text stay in the file.
  const auto expected = [&](const std::string& stamp) {
    return testsupport::imageAfterRewrite(original, header, fillStamp(text, stamp));
  };
  const std::string actual = readFile(path);
  // One matching stamp is enough. The program may have formed its stamp before or after a minute
  // boundary, and both results are right.
  for (const std::string& stamp : outcome.stamps)
    if (actual == expected(stamp)) return;
  // Reached when no stamp matched. The comparison is repeated with the last stamp so that the
  // failure output shows expected and actual bytes; it does not end the calling test.
  EXPECT_EQ(actual, expected(outcome.stamps.back())) << path;
}

// What standard output gets for each message number visited: progress(12) is a carriage return,
// "#12" and four blanks. There is no line feed, so whatever follows starts with its own carriage
// return and writes over it.
std::string progress(int number) { return "\r#" + std::to_string(number) + "    "; }

// A remap line as the log gets it.
std::string remapLine(int net, int node, std::string_view name, std::string_view arrow, std::string_view target) {
  // The address takes 13 columns for usual numbers: 250 and 12 give two blanks, "250/12" and five
  // blanks. Two ints need at most 11 characters each, 25 bytes with slash, blank and NUL, so 32
  // are enough.
  char head[32];
  std::snprintf(head, sizeof head, "%5d/%-6d ", net, node);
  std::string line = head;
  line += name;
  // Pads to 36 columns, the size of a name field in the header: "Sysop" gets 31 blanks. A name
  // that fills its field gets none, and only the single blank below separates it from the arrow.
  if (name.size() < 36) line.append(36 - name.size(), ' ');
  line += ' ';
  line += arrow;
  line += ' ';
  line += target;
  line += '\n';
  return line;
}

// The console copy of log lines: each one after a carriage return.
std::string onConsole(std::string_view logLines) {
  // Turns "a\nb\n" into "\ra\n\rb\n". The input must be empty or end in a line feed: without one,
  // find gives npos, npos + 1 wraps to 0 and the loop starts over. Empty input gives empty output,
  // which is how callers express that no remap line is expected.
  std::string console;
  for (std::size_t start = 0; start < logLines.size();) {
    const std::size_t end = logLines.find('\n', start);
    console += '\r';
    console += logLines.substr(start, end + 1 - start);
    start = end + 1;
  }
  return console;
}

// The marker keeps apart a log that was never made and one that was made and stayed empty. A plain
// comparison with "" thus also proves that the file exists.
std::string optionalFile(const fs::path& path) { return fs::exists(path) ? readFile(path) : "<missing>"; }

// ---- Command line and start-up ----

TEST(ZandrelStartUp, UsageRequestEndsTheRunBeforeTheConfigurationIsRead) {
  // The request is recognised in either letter case, inside a group as in -lH, behind unknown
  // options and plain arguments, and in front of other options.
  const std::vector<std::vector<std::string>> cases = {
      {"-?"}, {"-h"}, {"-H"}, {"-lH"}, {"-x", "plain", "-?"}, {"-s", "-h", "-i"},
  };
  // No configuration anywhere: a usage request must not get as far as to look.
  const testsupport::ScratchDir empty;
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome run = runZandrel(empty.path(), args);
    // Status 1 sets a short usage request apart from --help, which ends with 0, and from a run
    // without a configuration, which ends with 255.
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(afterBanner(run.result.err), usageText);
  }
}

// The long options must win over a waiting message: each case runs in a gateway where an ordinary
// run would rewrite 1.MSG and write a log.
TEST(ZandrelStartUp, LongOptionsAnswerOnStandardOutputAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    // A view, not a copy: for the help cases it points into the string help below, which therefore
    // has to live until the loop is done.
    std::string_view out;
  };
  // --help: the usage text as -h shows it, then the long options.
  const std::string help = std::string(usageText) + std::string(testsupport::zandrelLongOptions);
  // Upper and mixed case are accepted, and a long option counts even behind a short one, as in -l
  // followed by --VERSION.
  const std::vector<Case> cases = {
      {{"--help"}, help},          {{"--HELP"}, help},                {{"--version"}, bannerLine},
      {{"--Version"}, bannerLine}, {{"-l", "--VERSION"}, bannerLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A gateway with work to do: an inbound message that a run would remap.
    const Gateway gateway;
    const std::string original = gateway.put(
        "1.MSG",
        messageFileBytes(makeHeader({.from = "Uucp", .origNet = 250, .origNode = 12}), "From: jo@example.org\r\n"));
    const Outcome run = gateway.run(c.args);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, "");
    // The unchanged file shows that the message was not processed, and the absent log that the run
    // ended earlier than one that merely finds nothing to do, since that one leaves an empty log.
    EXPECT_EQ(readFile(gateway.netmail("1.MSG")), original);
    EXPECT_FALSE(fs::exists(gateway.root() / "zandrel.log"));
  }
}

TEST(ZandrelStartUp, WithoutAConfigurationFileItStopsWithStatus255) {
  // The system-wide file is looked for whatever the variables say.
  if (const auto file = testsupport::systemConfigFilePresent()) GTEST_SKIP() << *file << " exists";
  const testsupport::ScratchDir dir;
  fs::create_directory(dir / "empty");
  // A directory of the configuration's name is no configuration file.
  fs::create_directory(dir / "withdir");
  // create_directory makes one level at a time, so withdir must exist before the directory named
  // zandrel.cfg can be put into it.
  fs::create_directory(dir / "withdir" / "zandrel.cfg");
  struct Case {
    const char* name;
    std::string workingDirectory;
    // Handed to runZandrel as it stands. Gateway is not used in this test because its constructor
    // would write a configuration file.
    std::map<std::string, std::string> environment;
  };
  // The second case sets both variables to a directory that exists but holds no configuration, so
  // a set variable alone must not satisfy the search.
  const std::vector<Case> cases = {
      {"nothing set", "empty", {}},
      {"SEADOG and BINKLEY without one",
       "empty",
       {{"SEADOG", (dir / "empty").string()}, {"BINKLEY", (dir / "empty").string()}}},
      {"a directory named zandrel.cfg", "withdir", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The working directory is the first place the search looks in, which is why the withdir case
    // can plant its unusable candidate there.
    const Outcome run = runZandrel(dir / c.workingDirectory, {}, c.environment);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.out, "");
    // A candidate that is there but could not be used is named first.
    const std::string passedOver =
        c.workingDirectory == "withdir"
            ? "zandrel: passed over ./zandrel.cfg (in the current directory): not a regular file\n"
            : "";
    // Both parts are expected in one string, which fixes their order as well: first the candidate
    // that was passed over, then the final message.
    EXPECT_EQ(afterBanner(run.result.err), passedOver + "Cannot find Zandrel.CFG, exiting...\n");
    EXPECT_FALSE(fs::exists(dir / c.workingDirectory / "zandrel.log"));
  }
}

// The order of the search is FindConfigFile's table; this run shows that
// the program searches with its environment and working directory: past
// the working directory and SEADOG's directory, both without one, to
// BINKLEY's.
TEST(ZandrelStartUp, FindsItsConfigurationThroughTheSearch) {
  const testsupport::ScratchDir dir;
  const std::string root = dir.path().string();
  // work and seadog exist but stay without a configuration, so the search has to go on through
  // places that are present, not merely through paths that fail.
  for (const char* sub : {"work", "seadog", "binkley", "netmail"}) fs::create_directory(dir / sub);
  // The mail path is absolute because the run's working directory is work, while netmail lies
  // beside it. A relative path would be looked for in the wrong place.
  writeFile(dir / "binkley" / "zandrel.cfg", "mail " + root + "/netmail\naka 2:250/12\nuname g\n");
  writeFile(dir / "netmail" / "1.MSG",
            messageFileBytes(makeHeader(testsupport::inboundFromGateway), "From: jo@example.org\r\n"));
  // SEADOG's value ends in a slash and BINKLEY's does not, so the file that is found proves a
  // directory value needs no slash at its end.
  const Outcome run = runZandrel(dir / "work", {}, {{"SEADOG", root + "/seadog/"}, {"BINKLEY", root + "/binkley"}});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(afterBanner(run.result.err), "");
  // The remap line is the proof that binkley/zandrel.cfg was read: its mail path leads to the
  // message, and its aka makes 250/12 this system's address.
  EXPECT_EQ(run.result.out, progress(1) + onConsole(remapLine(250, 12, "Sysop", "<=", "jo@example.org")) + "\n");
}

// Without a mail key there is no directory to work in. The run must stop before it makes a log,
// although the Gateway does have a netmail directory that a default could have picked.
TEST(ZandrelStartUp, WithoutAMailKeyItStopsWithStatus3) {
  struct Case {
    std::string_view config;
    std::string_view named;  // the line the run names first
  };
  const std::vector<Case> cases = {
      {"uname mygate\naka 2:250/12\n", ""},
      // A keyword right before its line feed is no key at all.
      {"uname mygate\nmail\naka 2:250/12\n", "zandrel: ./zandrel.cfg:2: mail without a value; the line is ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const Gateway gateway(c.config);
    const Outcome run = gateway.run();
    // The same status as for a netmail directory that cannot be read; the message on standard
    // error tells the two apart.
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(afterBanner(run.result.err),
              std::string(c.named) + "No netmail directory configured (mail key), exiting...\n");
    EXPECT_FALSE(fs::exists(gateway.root() / "zandrel.log"));
  }
}

TEST(ZandrelStartUp, ALongerGatenameIsCutWithOneWarning) {
  const std::string gatename = "Gateway-to-the-Internet-and-its-news";
  // The name has 36 characters and 34 are kept, so the expected name ends in "its-ne". That
  // shortened form has to appear both in the warning and in the rewritten header.
  const std::string used = gatename.substr(0, 34);
  // The configuration's own lines end in CR LF and the added one in LF alone, so this run also
  // reads a file with mixed line ends.
  const Gateway gateway(std::string(standardConfig) + "gatename " + gatename + "\n");
  const std::string original = gateway.put("1.MSG", messageFileBytes(makeHeader({.from = "Some One",
                                                                                 .to = "Jo@Example.ORG",
                                                                                 .origNet = 250,
                                                                                 .origNode = 3,
                                                                                 .destNet = 250,
                                                                                 .destNode = 12}),
                                                                     "Hello\r\n"));
  const Outcome run = gateway.run();
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(afterBanner(run.result.err), "zandrel: gatename longer than 34 characters, using " + used + "\n");
  // The line shows the address the message was written to, not the gateway's name that replaces it
  // in the header. The address itself moves into the text as the To: line expected below.
  const std::string line = remapLine(250, 3, "Some One", "=>", "Jo@Example.ORG");
  EXPECT_EQ(run.result.out, progress(1) + onConsole(line) + "\n");
  expectRewritten(gateway.netmail("1.MSG"), run, original,
                  makeHeader({.from = "Some One",
                              .to = used,
                              .origNet = 250,
                              .origNode = 3,
                              .destNet = 250,
                              .destNode = 12,
                              .attribute = remapped}),
                  "To: Jo@Example.ORG\r\nHello\r\n" + via);
}

// Status 0 alone would not tell that the stray entries were ignored. Empty standard output shows
// that no number was visited, and the log must exist and be empty.
TEST(ZandrelStartUp, NothingToProcessEndsWithStatus0AndAnEmptyLog) {
  struct Case {
    const char* name;
    std::string_view config;
    // Fills the gateway before the run. It gets the Gateway because each case is built in a fresh
    // one inside the loop.
    std::function<void(const Gateway&)> populate;
  };
  const std::vector<Case> cases = {
      {"empty directory", standardConfig, [](const Gateway&) {}},
      {"only names that yield no message number", standardConfig,
       [](const Gateway& g) {
         // Mail from the gateway's own address that an ordinary run would remap. If one of the
         // names below were accepted, a progress mark and a remap line would give it away.
         const std::string message =
             messageFileBytes(makeHeader({.from = "Uucp", .origNet = 250, .origNode = 12}), "From: a@b.c\r\n");
         for (const char* name : {"0.MSG", "abc.msg", "12.txt", "12.MSG.bak", "-3.MSG", "40000.MSG", ".msg"})
           g.put(name, message);
         // Only ordinary files are listed.
         fs::create_directory(g.netmail("9.MSG"));
         // The link's target is a real message outside netmail, so following 8.MSG would find
         // something to remap and fail the test.
         writeFile(g.root() / "outside.MSG", message);
         fs::create_symlink(g.root() / "outside.MSG", g.netmail("8.MSG"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway(c.config);
    c.populate(gateway);
    const Outcome run = gateway.run();
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(afterBanner(run.result.err), noMessages);
    // Here the run got as far as opening the log. Runs that stop with status 3 are checked to
    // leave none.
    EXPECT_EQ(optionalFile(gateway.root() / "zandrel.log"), "");
  }
}

TEST(ZandrelStartUp, ANetmailDirectoryThatCannotBeReadStopsWithStatus3) {
  struct Case {
    const char* name;
    // The value of the mail key, taken relative to the working directory and repeated in the error
    // message just as it was configured.
    std::string mail;
    // Prepares what the path leads to. The first two cases need nothing, since zandrel.cfg itself
    // is the file that blocks the second path.
    std::function<void(const Gateway&)> make;
    std::string reason;
  };
  // The reasons are the system's own error texts. A path that runs through a file and a path that
  // is a file both give "Not a directory", while an absent one gives "No such file or directory".
  const std::vector<Case> cases = {
      {"missing", "nowhere", [](const Gateway&) {}, "No such file or directory"},
      {"a mistyped path through a file", "zandrel.cfg/netmail", [](const Gateway&) {}, "Not a directory"},
      {"a file", "notes", [](const Gateway& g) { writeFile(g.root() / "notes", "1.MSG\n"); }, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway("mail " + c.mail + "\naka 2:250/12\n");
    c.make(gateway);
    const Outcome run = gateway.run();
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(run.result.out, "");
    // The message must not turn into the one for an empty directory: a mistyped path would
    // otherwise look like a gateway without mail.
    EXPECT_EQ(afterBanner(run.result.err), "zandrel: cannot read directory " + c.mail + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(gateway.root() / "zandrel.log")) << "nothing is done, the log not even made";
  }
}

// ---- A whole run ----

TEST(ZandrelRun, ShowsProgressForEveryPresentNumberAndLogsEachRemap) {
  // The log key replaces the default name, so the remap lines must land in remap.log and no
  // zandrel.log may appear beside it.
  const Gateway gateway(std::string(standardConfig) + "log remap.log\n");
  // Earlier content has to survive, since the log is appended to. Truncating it would lose this
  // line and fail the comparison further down.
  writeFile(gateway.root() / "remap.log", "an earlier run\n");
  const std::string inbound = gateway.put(
      "1.MSG", messageFileBytes(makeHeader(testsupport::inboundFromGateway), "From: Jo@Example.ORG\r\n\r\nHello\r\n"));
  // Addressed like outbound mail, with an address as its To name, but marked sent. It must be
  // shown as progress and left alone.
  const std::string sent = gateway.put(
      "2.MSG",
      messageFileBytes(
          makeHeader({.from = "Some One", .to = "a@b.c", .destNet = 250, .destNode = 12, .attribute = bit::sent}),
          "Already gone\r\n"));
  // No text behind the header: the number is still visited, but nothing is written.
  const std::string headerOnly = gateway.put("3.MSG", messageFileBytes(makeHeader({.from = "Uucp"}), ""));
  const std::string outbound = gateway.put("5.MSG", messageFileBytes(makeHeader({.from = "Some One",
                                                                                 .to = "Jo@Example.ORG",
                                                                                 .origNet = 250,
                                                                                 .origNode = 3,
                                                                                 .destNet = 250,
                                                                                 .destNode = 12}),
                                                                     "Hello\r\n"));
  // Addressed to the second address, 2:251/99, and to a name instead of an Internet address. It
  // still counts as mail for the gateway, and its line ends in "Usenet" because there is no
  // address to show.
  const std::string toGateway = gateway.put(
      "7.MSG",
      messageFileBytes(
          makeHeader(
              {.from = "Some One", .to = "Uucp", .origNet = 1234, .origNode = 5678, .destNet = 251, .destNode = 99}),
          "Hello\r\n"));
  // Sent to this system but to an ordinary name, so neither direction applies. Number 10 also
  // fixes the order: it must come after 7, while names sorted as text would put 10.MSG before
  // 2.MSG.
  const std::string local = gateway.put(
      "10.MSG", messageFileBytes(makeHeader({.from = "Some One", .to = "Other One", .destNet = 250, .destNode = 12}),
                                 "Hello\r\n"));

  const Outcome run = gateway.run();

  // Spelled out instead of built with remapLine, so the columns are checked against literal text
  // and an error in the helper cannot hide in both places.
  const std::string lines =
      "  250/12     Sysop                                <= jo@example.org\n"
      "  250/3      Some One                             => Jo@Example.ORG\n"
      " 1234/5678   Some One                             => Usenet\n";
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(afterBanner(run.result.err), "");
  // Numbers 4, 6, 8 and 9 have no file and get no progress mark. A remapped message shows its line
  // right behind its own mark, and a single line feed ends the run.
  EXPECT_EQ(run.result.out,
            "\r#1    "
            "\r  250/12     Sysop                                <= jo@example.org\n"
            "\r#2    \r#3    \r#5    "
            "\r  250/3      Some One                             => Jo@Example.ORG\n"
            "\r#7    "
            "\r 1234/5678   Some One                             => Usenet\n"
            "\r#10    "
            "\n");
  EXPECT_EQ(readFile(gateway.root() / "remap.log"), "an earlier run\n" + lines);
  EXPECT_FALSE(fs::exists(gateway.root() / "zandrel.log"));
  EXPECT_EQ(readFile(gateway.netmail("2.MSG")), sent);
  EXPECT_EQ(readFile(gateway.netmail("3.MSG")), headerOnly);
  EXPECT_EQ(readFile(gateway.netmail("10.MSG")), local);
  // For the three remapped messages it is enough here that they changed; their exact bytes are the
  // subject of the tests further down.
  EXPECT_NE(readFile(gateway.netmail("1.MSG")), inbound);
  EXPECT_NE(readFile(gateway.netmail("5.MSG")), outbound);
  EXPECT_NE(readFile(gateway.netmail("7.MSG")), toGateway);
}

TEST(ZandrelRun, OptionsChooseWhichDirectionIsRemapped) {
  struct Case {
    std::vector<std::string> args;
    bool inbound;
    bool outbound;
  };
  // No direction option means both, and so does naming both, in one group or apart. The dash
  // inside -i-o does not stop the group, and the unknown letters x and d change nothing.
  const std::vector<Case> cases = {
      {{}, true, true},      {{"-i"}, true, false},      {{"-I"}, true, false},  {{"-o"}, false, true},
      {{"-io"}, true, true}, {{"-i", "-o"}, true, true}, {{"-i-o"}, true, true}, {{"-x", "-d"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Gateway gateway;
    // One message for each direction in the same gateway, so a case shows both that the chosen one
    // is taken and that the other is left.
    const std::string inbound =
        gateway.put("1.MSG", messageFileBytes(makeHeader(testsupport::inboundFromGateway), "From: a@b.c\r\n"));
    const std::string outbound = gateway.put(
        "2.MSG",
        messageFileBytes(
            makeHeader(
                {.from = "Some One", .to = "x@y.z", .origNet = 250, .origNode = 3, .destNet = 250, .destNode = 12}),
            "Hello\r\n"));
    const Outcome run = gateway.run(c.args);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(afterBanner(run.result.err), "");
    const std::string inLine = remapLine(250, 12, "Sysop", "<=", "a@b.c");
    const std::string outLine = remapLine(250, 3, "Some One", "=>", "x@y.z");
    // Both progress marks appear in every case: an option decides what is remapped, not which
    // files are visited.
    EXPECT_EQ(run.result.out, progress(1) + (c.inbound ? onConsole(inLine) : "") + progress(2) +
                                  (c.outbound ? onConsole(outLine) : "") + "\n");
    // Whether the file changed must equal the flag, so one comparison covers both a missing
    // rewrite and an unwanted one.
    EXPECT_EQ(readFile(gateway.netmail("1.MSG")) != inbound, c.inbound);
    EXPECT_EQ(readFile(gateway.netmail("2.MSG")) != outbound, c.outbound);
  }
}

// ---- A remap as the files, the console and the log show it ----

// The rules' cases are tested on the rules themselves (rules_test.cc).
// These runs show what only the program does with a rule's result: the
// bytes written back, the remap lines on the console and in the log, and
// options and settings read from its command line and configuration file.
struct RemapCase {
  // Shown through SCOPED_TRACE when a check fails, as the cases share one runner. The initialisers
  // below name the members, and C++ requires them in the order of declaration.
  const char* name;
  HeaderFields before;
  std::string body;
  // When this is empty, text is not looked at and the original bytes are expected. When it is set,
  // the file must be rewritten even if the log stays empty.
  std::optional<HeaderFields> after;  // nothing: the file comes back byte-identical
  std::string text;                   // the written text, {STAMP} for the run stamp
  std::string log;                    // the remap lines, as the log gets them
  std::vector<std::string> args = {};
  // A case that needs another setting repeats the standard configuration and adds a line to it.
  std::string config = std::string(standardConfig);
};

// Puts one message through a complete run and checks what it leaves. The fixed number 12 is what
// progress(12) expects.
void runRemapCase(const RemapCase& c) {
  SCOPED_TRACE(c.name);
  const Gateway gateway(c.config);
  const std::string original = gateway.put("12.MSG", messageFileBytes(makeHeader(c.before), c.body));
  const Outcome run = gateway.run(c.args);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(afterBanner(run.result.err), "");
  // Console and log are both derived from the one string in the case, so the two cannot drift
  // apart in the expectations.
  EXPECT_EQ(run.result.out, progress(12) + onConsole(c.log) + "\n");
  // An empty log string still demands an existing file: for an absent one optionalFile gives
  // "<missing>", which does not match.
  EXPECT_EQ(optionalFile(gateway.root() / "zandrel.log"), c.log);
  if (!c.after) {
    EXPECT_EQ(readFile(gateway.netmail("12.MSG")), original);
    return;
  }
  expectRewritten(gateway.netmail("12.MSG"), run, original, makeHeader(*c.after), c.text);
}

// Each case gets a fresh gateway with a single message. Together they cover both directions, the
// options in one group, a gateway name from the configuration, a rewrite that logs nothing and a
// message that is not taken.
TEST(ZandrelRemap, WhatTheRulesDidReachesTheFileTheConsoleAndTheLog) {
  // An inbound text is never wrapped: this line has a blank before column 79.
  const std::string longLine = std::string(69, 'w') + ' ' + std::string(9, 'z');
  // The long line is 69 + 1 + 9 = 79 characters. Where the text offers no usable From: address,
  // the crash bit goes and trailing blanks are trimmed, but no Via line is added. With the gateway
  // named Uucp, a message for 251/99 ends up addressed to 250/12 and yields one remap line, not
  // two.
  const std::vector<RemapCase> cases = {
      {.name = "inbound: the text as read (trimmed), the Via line behind it",
       .before = {.from = "uucp", .to = "Sysop", .origNet = 250, .origNode = 12, .destNet = 250, .destNode = 12},
       .body = "From: Jo@Example.ORG\r\n" + longLine + "\r\n\r\n \r\n",
       .after = HeaderFields{.from = "jo@example.org",
                             .to = "Sysop",
                             .origNet = 250,
                             .origNode = 12,
                             .destNet = 250,
                             .destNode = 12,
                             .attribute = remapped},
       .text = "From: Jo@Example.ORG\r\n" + longLine + "\r\n" + via,
       .log = remapLine(250, 12, "Sysop", "<=", "jo@example.org")},
      {.name = "-LS: -l and -s in one group of the command line",
       .before = testsupport::inboundFromGateway,
       .body = "From: a@b.c\r\n",
       .after = HeaderFields{.from = "a@b.c",
                             .to = "Sysop",
                             .origNet = 250,
                             .origNode = 12,
                             .destNet = 250,
                             .destNode = 12,
                             .attribute = bit::inTransit},
       .text = xfm + "From: a@b.c\r\n" + via,
       .log = remapLine(250, 12, "Sysop", "<=", "a@b.c"),
       .args = {"-LS"}},
      {.name = "inbound without a From: address: written back, nothing logged",
       .before = {.from = "Uucp",
                  .to = "Sysop",
                  .origNet = 251,
                  .origNode = 99,
                  .destNet = 250,
                  .destNode = 12,
                  .attribute = bit::crash},
       .body = "Hello\r\nfrom: a@b.c\r\n \r\n",
       .after = HeaderFields{.from = "Uucp",
                             .to = "Sysop",
                             .origNet = 251,
                             .origNode = 99,
                             .destNet = 250,
                             .destNode = 12,
                             .attribute = remapped},
       .text = "Hello\r\nfrom: a@b.c\r\n",
       .log = ""},
      {.name = "outbound: the To line in front, the Via line behind",
       .before =
           {.from = "Some One", .to = "Jo@Example.ORG", .origNet = 250, .origNode = 3, .destNet = 250, .destNode = 12},
       .body = "Hello\r\n\r\n",
       .after = HeaderFields{.from = "Some One",
                             .to = "Usenet",
                             .origNet = 250,
                             .origNode = 3,
                             .destNet = 250,
                             .destNode = 12,
                             .attribute = remapped},
       .text = "To: Jo@Example.ORG\r\nHello\r\n" + via,
       .log = remapLine(250, 3, "Some One", "=>", "Jo@Example.ORG")},
      {.name = "gatename Uucp from the configuration: rule 3 leaves alone what rule 2 readdressed",
       .before = {.from = "Some One", .to = "a@b.c", .origNet = 250, .origNode = 3, .destNet = 251, .destNode = 99},
       .body = "Hello\r\n",
       .after = HeaderFields{.from = "Some One",
                             .to = "Uucp",
                             .origNet = 250,
                             .origNode = 3,
                             .destNet = 250,
                             .destNode = 12,
                             .attribute = remapped},
       .text = "To: a@b.c\r\nHello\r\n" + via,
       .log = remapLine(250, 3, "Some One", "=>", "a@b.c"),
       .config = std::string(standardConfig) + "gatename Uucp\n"},
      {.name = "not taken: byte-identical, nothing logged",
       .before = {.from = "Uucp",
                  .to = "Sysop",
                  .origNet = 250,
                  .origNode = 12,
                  .destNet = 250,
                  .destNode = 12,
                  .attribute = bit::sent},
       .body = "From: a@b.c\r\n",
       .after = std::nullopt,
       .text = "",
       .log = ""},
  };
  for (const RemapCase& c : cases) runRemapCase(c);
}

// ---- Header bytes and file sizes ----

// Junk behind the NUL of a field, as other programs leave it.
template <std::size_t N>
void junkBehindNul(std::array<char, N>& field) {
  // The field must contain a NUL, since the fill starts one past the first one found. Values count
  // up from 'a'; in the 72-byte subject with 9 characters of text there are 62 of them, so they
  // run past the letters to 158.
  char junk = 'a';
  for (auto p = std::find(field.begin(), field.end(), '\0') + 1; p < field.end(); ++p) *p = junk++;
}

// One message for each direction, with leftover bytes behind the names, negative addresses and
// extra attribute bits, so that a field lost or normalised on the way would show.
TEST(ZandrelHeader, FieldsNoRuleChangesComeBackByteIdentical) {
  const Gateway gateway;
  gate::MessageHeader out = makeHeader({.from = "Some One",
                                        .to = "a@b.c",
                                        .origNet = -7,
                                        .origNode = 3,
                                        .destNet = 250,
                                        .destNode = 12,
                                        .attribute = 0x7001});
  // The To name gets no junk because the rule replaces it. The whole file can then be compared,
  // without depending on what is left behind a new, shorter name.
  junkBehindNul(out.fromUserName);
  junkBehindNul(out.subject);
  const std::string outbound = gateway.put("1.MSG", messageFileBytes(out, "Hello\r\n"));

  // Here the From name is replaced although it carries junk, so the bytes behind its new text are
  // left open. That is why this message is checked in pieces and not with expectRewritten.
  gate::MessageHeader in = makeHeader({.from = "Uucp",
                                       .to = "Sysop",
                                       .origNet = 250,
                                       .origNode = 12,
                                       .destNet = -2,
                                       .destNode = -3,
                                       .attribute = 0x7001});
  junkBehindNul(in.fromUserName);
  junkBehindNul(in.toUserName);
  junkBehindNul(in.subject);
  const std::string inbound = gateway.put("2.MSG", messageFileBytes(in, "From: a@b.c\r\n"));

  // The header codec is the program's own: the bytes on disk must really
  // hold the fields, or a codec that drops one would go unseen.
  ASSERT_EQ(outbound.substr(72, 10), std::string("A subject\0", 10));
  ASSERT_EQ(outbound.substr(144, 19), "22 Dec 26  09:05:00");

  const Outcome run = gateway.run();
  EXPECT_EQ(run.result.status, 0);
  // The addresses show which side a line reports: an outbound line has the origin, here -7/3, and
  // the From name; an inbound line has the destination, here -2/-3, and the To name. Negative
  // numbers are printed as such.
  EXPECT_EQ(run.result.out, progress(1) + onConsole(remapLine(-7, 3, "Some One", "=>", "a@b.c")) + progress(2) +
                                onConsole(remapLine(-2, -3, "Sysop", "<=", "a@b.c")) + "\n");

  gate::MessageHeader outAfter = out;
  gate::setFieldText(outAfter.toUserName, "Usenet");
  // The bits of 0x7001 stay and the two remap bits are added to them.
  outAfter.attribute = 0x7001 | remapped;
  expectRewritten(gateway.netmail("1.MSG"), run, outbound, outAfter, "To: a@b.c\r\nHello\r\n" + via);

  // Offsets of the fields that no rule touches, compared with the bytes as
  // they were written here rather than through the header codec.
  struct Span {
    std::size_t offset, size;
  };
  // The first span is 72 bytes of subject, 20 of date and 2 of timesRead, so it ends at 166. The
  // gaps between the spans are the node, net and attribute fields, which a rule may change.
  const std::vector<Span> untouched = {{72, 94} /* subject, date, timesRead */,
                                       {170, 2} /* cost */,
                                       {176, 10} /* zones, points, replyTo */,
                                       {188, 2} /* nextReply */};
  for (const auto& [file, original] : {std::pair{"1.MSG", outbound}, std::pair{"2.MSG", inbound}}) {
    const std::string now = readFile(gateway.netmail(file));
    for (const Span& span : untouched) {
      SCOPED_TRACE(std::string(file) + " at offset " + std::to_string(span.offset));
      EXPECT_EQ(now.substr(span.offset, span.size), original.substr(span.offset, span.size));
    }
  }
  // Each direction keeps one name whole: bytes 0 to 35, the From name, for the outbound message
  // and bytes 36 to 71, the To name, for the inbound one, junk included.
  EXPECT_EQ(readFile(gateway.netmail("1.MSG")).substr(0, 36), outbound.substr(0, 36));
  EXPECT_EQ(readFile(gateway.netmail("2.MSG")).substr(36, 36), inbound.substr(36, 36));

  // The From name is replaced: only its text is fixed. Everything behind it
  // (the To name's junk included) must be as it was.
  const std::string written = readFile(gateway.netmail("2.MSG"));
  // Ends the test if the file is too short, because substr throws for an offset beyond the end.
  ASSERT_GE(written.size(), gate::headerSize);
  // Still has the old From name. That does no harm, since the image built from it is used from
  // byte 36 on.
  gate::MessageHeader inAfter = in;
  inAfter.attribute = 0x7001 | remapped;
  // Six bytes: the five of the new name and its NUL. What follows within the field is left open.
  EXPECT_EQ(written.substr(0, 6), std::string("a@b.c\0", 6));
  const auto tailFor = [&](const std::string& stamp) {
    return testsupport::imageAfterRewrite(inbound, inAfter, fillStamp("From: a@b.c\r\n" + via, stamp)).substr(36);
  };
  // The same tolerance for a minute boundary as in expectRewritten: the first stamp is tried
  // silently, and a mismatch is reported against the last one.
  if (written.substr(36) != tailFor(run.stamps.front())) {
    EXPECT_EQ(written.substr(36), tailFor(run.stamps.back()));
  }
}

// A name may fill all 36 bytes. Reading on to the next NUL would pull the following field into the
// name, which would then show in the remap line.
TEST(ZandrelHeader, NameWithoutNulIsReadWithinItsField) {
  const Gateway gateway;
  gate::MessageHeader in =
      makeHeader({.from = "Uucp", .to = "", .origNet = 250, .origNode = 12, .destNet = 250, .destNode = 12});
  // Overwrites the whole field, which is why the name was given as empty above.
  in.toUserName.fill('T');
  const std::string inbound = gateway.put("1.MSG", messageFileBytes(in, "From: a@b.c\r\n"));
  gate::MessageHeader out = makeHeader({.to = "uucp", .origNet = 250, .origNode = 3, .destNet = 250, .destNode = 12});
  out.fromUserName.fill('F');
  const std::string outbound = gateway.put("2.MSG", messageFileBytes(out, "Hello\r\n"));

  const Outcome run = gateway.run();
  // Both names are exactly 36 long, so remapLine adds no padding. The two lines are made as one
  // string for the log and cut after the first line feed for the console, where a progress mark
  // stands between them.
  const std::string lines =
      remapLine(250, 12, std::string(36, 'T'), "<=", "a@b.c") + remapLine(250, 3, std::string(36, 'F'), "=>", "Usenet");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, progress(1) + onConsole(lines.substr(0, lines.find('\n') + 1)) + progress(2) +
                                onConsole(lines.substr(lines.find('\n') + 1)) + "\n");
  EXPECT_EQ(readFile(gateway.root() / "zandrel.log"), lines);

  gate::MessageHeader inAfter = in;
  gate::setFieldText(inAfter.fromUserName, "a@b.c");
  inAfter.attribute = remapped;
  expectRewritten(gateway.netmail("1.MSG"), run, inbound, inAfter, "From: a@b.c\r\n" + via);
  gate::MessageHeader outAfter = out;
  gate::setFieldText(outAfter.toUserName, "Usenet");
  outAfter.attribute = remapped;
  // The To name "uucp" holds no address, so the expected text has no To: line in front, only the
  // Via line behind.
  expectRewritten(gateway.netmail("2.MSG"), run, outbound, outAfter, "Hello\r\n" + via);
}

TEST(ZandrelText, AShorterTextLeavesTheOldBytesBehindItsNul) {
  struct Case {
    const char* name;
    std::string body;
  };
  // In the first case 518 bytes of body shrink to the 13 of the From: line plus the Via line. In
  // the second the text ends at the NUL, so the 400 letters behind it must not come back as text.
  const std::vector<Case> cases = {
      {"trailing white space trimmed",
       "From: a@b.c\r\n" + std::string(300, ' ') + "\r\n\t\r\n" + std::string(200, '\n')},
      {"old text behind a NUL", "From: a@b.c\r\n" + std::string(1, '\0') + std::string(400, 'o') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gateway gateway;
    const HeaderFields before = testsupport::inboundFromGateway;
    const std::string original = gateway.put("12.MSG", messageFileBytes(makeHeader(before), c.body));
    const Outcome run = gateway.run();
    EXPECT_EQ(run.result.status, 0);
    // The file is not cut to the new length. What lies behind the new text is checked below, where
    // the expected image is built from the original bytes.
    EXPECT_EQ(fs::file_size(gateway.netmail("12.MSG")), original.size());
    HeaderFields after = before;
    after.from = "a@b.c";
    after.attribute = remapped;
    expectRewritten(gateway.netmail("12.MSG"), run, original, makeHeader(after), "From: a@b.c\r\n" + via);
  }
}

// ---- Message files ----

TEST(ZandrelFiles, MessageIsReadAndWrittenThroughItsPlainName) {
  // Separates two things that a file name decides: which number is shown as progress and which
  // file, if one at all, is opened for that number.
  struct Case {
    std::vector<std::string> names;
    int number;
    std::string written;  // the one name whose file is rewritten, or none
  };
  // 12.MSG is preferred to 12.msg, and 12.msg to a mixed spelling, which is used when it stands
  // alone. 005.MSG and 5abc.msg both yield the number 5, but neither is the plain name of 5, so
  // they are visited and not rewritten. Names that differ only in case need a file system that
  // keeps them apart.
  const std::vector<Case> cases = {
      {{"12.msg"}, 12, "12.msg"},
      {{"12.Msg"}, 12, "12.Msg"},
      {{"12.msg", "12.MSG"}, 12, "12.MSG"},
      {{"12.mSg", "12.msg"}, 12, "12.msg"},
      {{"005.MSG"}, 5, ""},
      {{"005.MSG", "5.msg"}, 5, "5.msg"},
      {{"5abc.msg"}, 5, ""},
  };
  const HeaderFields fields = testsupport::inboundFromGateway;
  const std::string message = messageFileBytes(makeHeader(fields), "From: a@b.c\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const Gateway gateway;
    // Each name gets the same bytes, so the one file that changed tells which name was used.
    for (const std::string& name : c.names) gateway.put(name, message);
    const Outcome run = gateway.run();
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(afterBanner(run.result.err), "");
    const std::string line = c.written.empty() ? "" : remapLine(250, 12, "Sysop", "<=", "a@b.c");
    EXPECT_EQ(run.result.out, progress(c.number) + onConsole(line) + "\n");
    // Collected as a set because directory_iterator gives no particular order.
    std::set<std::string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(gateway.root() / "netmail"))
      listed.insert(entry.path().filename().string());
    EXPECT_EQ(listed, std::set<std::string>(c.names.begin(), c.names.end())) << "no file is ever created";
    for (const std::string& name : c.names) {
      SCOPED_TRACE(name);
      if (name == c.written)
        EXPECT_NE(readFile(gateway.netmail(name)), message);
      else
        EXPECT_EQ(readFile(gateway.netmail(name)), message);
    }
  }
}

TEST(ZandrelFiles, ReadOnlyFileIsNotWrittenEvenByRoot) {
  const Gateway gateway;
  const HeaderFields fields = testsupport::inboundFromGateway;
  const std::string message = messageFileBytes(makeHeader(fields), "From: a@b.c\r\n");
  gateway.put("4.MSG", message);
  // Root may open a file for writing whatever its mode says, so a failed open alone would not
  // protect this one; the mode itself has to count. The assertion ends the test if the mode could
  // not be set.
  ASSERT_EQ(chmod(gateway.netmail("4.MSG").c_str(), 0444), 0);
  gateway.put("5.MSG", message);
  // The second run shows that the mark lasts. 5.MSG was remapped in the first turn and no longer
  // comes from the gateway's name, so it yields no second line.
  for (int turn = 1; turn <= 2; ++turn) {
    SCOPED_TRACE(turn);
    const Outcome run = gateway.run();
    // The sysop's mark: passed over silently on every run, and since it is
    // not written it has no remap line either.
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(afterBanner(run.result.err), "");
    const std::string line = remapLine(250, 12, "Sysop", "<=", "a@b.c");
    EXPECT_EQ(run.result.out, progress(4) + progress(5) + (turn == 1 ? onConsole(line) : "") + "\n");
    // The same single line after both turns: the log is appended to, and the second run has
    // nothing to add.
    EXPECT_EQ(readFile(gateway.root() / "zandrel.log"), line);
    EXPECT_EQ(readFile(gateway.netmail("4.MSG")), message);
    EXPECT_NE(readFile(gateway.netmail("5.MSG")), message);
  }
}

TEST(ZandrelFiles, EntriesThatAreNoOrdinaryFilesAreNotVisited) {
  const Gateway gateway;
  const HeaderFields fields = testsupport::inboundFromGateway;
  const std::string message = messageFileBytes(makeHeader(fields), "From: a@b.c\r\n");
  // A link planted in the spool must not redirect a write.
  writeFile(gateway.root() / "outside.MSG", message);
  // The target is a message that would be remapped, so a write through the link would show in
  // outside.MSG.
  fs::create_symlink(gateway.root() / "outside.MSG", gateway.netmail("7.MSG"));
  // Opening a FIFO for reading would wait for a writer.
  ASSERT_EQ(mkfifo(gateway.netmail("6.MSG").c_str(), 0644), 0);
  // Ordinary messages on either side of 6 and 7 show that the run goes past both entries and does
  // not stop at them.
  gateway.put("3.MSG", message);
  gateway.put("9.MSG", message);

  // A shorter limit than usual, so that a run blocked on the FIFO fails soon.
  const Outcome run = gateway.run({}, 10);
  EXPECT_EQ(run.result.status, 0) << "a run that hangs is killed and has no status";
  EXPECT_EQ(afterBanner(run.result.err), "");
  const std::string line = remapLine(250, 12, "Sysop", "<=", "a@b.c");
  // Neither 6 nor 7 gets a progress mark: they are dropped when the directory is listed, not when
  // they are opened.
  EXPECT_EQ(run.result.out, progress(3) + onConsole(line) + progress(9) + onConsole(line) + "\n");
  EXPECT_EQ(readFile(gateway.root() / "outside.MSG"), message);
  EXPECT_TRUE(fs::is_symlink(gateway.netmail("7.MSG")));
  EXPECT_NE(readFile(gateway.netmail("3.MSG")), message);
  EXPECT_NE(readFile(gateway.netmail("9.MSG")), message);
}

TEST(ZandrelFiles, MessagesWithoutTextOrOverTheSizeLimitAreLeftAlone) {
  const Gateway gateway(std::string(standardConfig) + "maxsize 100\n");
  const HeaderFields fields = testsupport::inboundFromGateway;
  // 13 bytes of From: line and 87 of filler make exactly 100, the configured limit. One more y
  // makes the 101 that are refused.
  const std::string atLimit = "From: a@b.c\r\n" + std::string(87, 'y');
  ASSERT_EQ(atLimit.size(), 100u);
  const std::string headerOnly = gateway.put("1.MSG", messageFileBytes(makeHeader(fields), ""));
  // The smallest text that counts as one. It has no From: address, so the message is written back
  // with its attributes and a line end but without a remap line.
  const std::string oneByte = gateway.put("2.MSG", messageFileBytes(makeHeader(fields), "x"));
  const std::string limit = gateway.put("3.MSG", messageFileBytes(makeHeader(fields), atLimit));
  const std::string over = gateway.put("4.MSG", messageFileBytes(makeHeader(fields), atLimit + "y"));

  const Outcome run = gateway.run();
  // Mail from the gateway that the size keeps from its reader is told.
  EXPECT_EQ(run.result.status, 4);
  EXPECT_EQ(afterBanner(run.result.err),
            "\rzandrel: netmail/4.MSG has 101 bytes of text, over maxsize 100; left as it is\n");
  // 4.MSG still gets its progress mark. The warning on standard error starts with a carriage
  // return so that it begins at the left edge, over that mark.
  EXPECT_EQ(run.result.out, progress(1) + progress(2) + progress(3) +
                                onConsole(remapLine(250, 12, "Sysop", "<=", "a@b.c")) + progress(4) + "\n");
  EXPECT_EQ(readFile(gateway.netmail("1.MSG")), headerOnly);
  EXPECT_EQ(readFile(gateway.netmail("4.MSG")), over);
  HeaderFields noAddress = fields;
  noAddress.attribute = remapped;
  // Compared directly, since a message without an address gets no Via line and so no stamp that
  // could vary.
  EXPECT_EQ(readFile(gateway.netmail("2.MSG")),
            testsupport::imageAfterRewrite(oneByte, makeHeader(noAddress), "x\r\n"));
  HeaderFields taken = noAddress;
  taken.from = "a@b.c";
  // The limit applies to the text as read: with the line end and the Via line added, the written
  // text is longer than 100 bytes.
  expectRewritten(gateway.netmail("3.MSG"), run, limit, makeHeader(taken), atLimit + "\r\n" + via);
}

// ---- Console and log ----

TEST(ZandrelConsole, ControlBytesOfNamesShowAsQuestionMarks) {
  const Gateway gateway;
  // Holds an escape sequence, a DEL and a byte above 127. Sent raw to a terminal, the sequence
  // could clear the screen.
  const std::string toName = "Bad\x1b[2JName\x7f\xc4";
  const std::string original = gateway.put(
      "1.MSG",
      messageFileBytes(
          makeHeader({.from = "Uucp", .to = toName, .origNet = 250, .origNode = 12, .destNet = 250, .destNode = 12}),
          "From: Evil\x07\x1b@B.c\r\n"));
  const Outcome run = gateway.run();
  // 0x1b, 0x7f and 0x07 each become one question mark, so the columns keep their width, while 0xc4
  // passes through as a printable character. The address is in lower case as in the header.
  const std::string line = remapLine(250, 12, "Bad?[2JName?\xc4", "<=", "evil??@b.c");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, progress(1) + onConsole(line) + "\n");
  // The log gets the same replaced bytes as the console.
  EXPECT_EQ(readFile(gateway.root() / "zandrel.log"), line);
  // The message itself keeps every byte.
  expectRewritten(gateway.netmail("1.MSG"), run, original,
                  makeHeader({.from = "evil\x07\x1b@b.c",
                              .to = toName,
                              .origNet = 250,
                              .origNode = 12,
                              .destNet = 250,
                              .destNode = 12,
                              .attribute = remapped}),
                  "From: Evil\x07\x1b@B.c\r\n" + via);
}

TEST(ZandrelLog, ALogThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  // Neither directory of the path exists, so opening the log fails. The final check makes sure
  // that the program did not create them.
  const Gateway gateway(std::string(standardConfig) + "log nodir/sub/remap.log\n");
  const std::string original =
      gateway.put("1.MSG", messageFileBytes(makeHeader(testsupport::inboundFromGateway), "From: a@b.c\r\n"));
  const Outcome run = gateway.run();
  EXPECT_EQ(run.result.status, 4) << "the sysop's record was not kept";
  const std::string warning = afterBanner(run.result.err);
  // Only the shape of the warning is fixed: one line that ends in a line feed and names the path.
  // Its wording is left open.
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
  EXPECT_TRUE(warning.ends_with("\n")) << warning;
  EXPECT_NE(warning.find("nodir/sub/remap.log"), std::string::npos) << warning;
  EXPECT_EQ(run.result.out, progress(1) + onConsole(remapLine(250, 12, "Sysop", "<=", "a@b.c")) + "\n");
  // The message is remapped and shown on the console as usual, so a lost log does not hold up
  // mail.
  EXPECT_NE(readFile(gateway.netmail("1.MSG")), original);
  EXPECT_FALSE(fs::exists(gateway.root() / "nodir"));
}

}  // namespace
