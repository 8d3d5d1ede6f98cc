// The mistakes a sysop makes in the configuration and on the command line,
// through the built programs: what a run says on standard error and ends
// with, and the problem lines --check gives for the same mistake.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Compared byte for byte as the tail of standard error, so any change to the program's usage text
// must be made here too. The leading newline leaves an empty line between an "unexpected argument"
// message, which ends its own line, and the usage.
constexpr const char* zandrelUsage =
    "\nusage: Zandrel [-i | -o] [-l] [-s]\n"
    "       -i  maps only inbound  messages\n"
    "       -o  maps only outbound messages\n"
    "       -l  sets LOCAL bit OFF\n\n"
    "       -s  sets SEAmail kludge on inbound\n\n";
constexpr const char* vossekUsage = "usage: Vossek directory newsgroupname\n";
// Starts with a newline, unlike Vossek's text below. Behind a warning line, which ends with its
// own newline, the expected output therefore holds an empty line.
constexpr const char* zandrelNothingToDo = "\nNo messages to process ... Exiting ...\n";
constexpr const char* vossekNothingToDo = "No messages to process\n";

// A good configuration for the scratch directory {D}: its spool as the
// netmail directory, its log beside it.
const std::string good = "mail {D}/spool\naka 2:250/12\nlog {D}/zandrel.log\n";

// One mistake and what both ways of running the program make of it. The table is built before any
// scratch directory exists, so paths are written with {D} and withRoot fills them in for each row.
// That covers the configuration, the arguments, the environment's values, the error text and the
// problem lines.
struct Row {
  const char* name;
  const char* program;
  // Written to that path in every row, but the program is led to it only by ZANDREL or --config. A
  // row that names another file still has this one lying beside it, unread.
  std::string config;             // {D}/gate.cfg
  std::vector<std::string> args;  // the run's; --check is put in front for the check
  // Left empty, the program has to search for its configuration itself. Such a row is passed over
  // on a machine that has a system-wide file.
  std::map<std::string, std::string> environment;
  // The whole remainder, not a part of it: one warning too many or in another order fails the row.
  std::string runErr;  // after the banner
  int runStatus;
  // In the order they are printed. Empty means that no such line may appear, which also holds
  // where --check is refused along with the arguments and only its status tells of the mistake.
  std::vector<std::string> checkProblems;  // what follows "problem: " on each such line of --check
  // Often not the run's status: an unknown keyword leaves a run at 0, but --check answers 2. Where
  // no configuration can be read both give 255, and where the arguments are refused both give 1.
  int checkStatus;
  // Called with the scratch directory's root once gate.cfg, spool and work exist, and before
  // either run. The default lets most rows leave it out; an empty function tests false and is not
  // called.
  std::function<void(const fs::path&)> setUp = {};
};

// Takes the text by value because the table's rows are const and the copy is edited in place.
std::string withRoot(std::string text, const std::string& root) {
  // The search goes on behind the inserted root, so a root that itself held {D} could not keep the
  // loop going for ever. With the root "/tmp/x", "mail {D}/spool" has its mark at 5; the next
  // search starts at 5 + 6 = 11, the slash before "spool".
  for (std::size_t at = text.find("{D}"); at != std::string::npos; at = text.find("{D}", at + root.size()))
    text.replace(at, 3, root);
  return text;
}

std::vector<std::string> problemLines(const std::string& report) {
  std::vector<std::string> problems;
  std::istringstream lines(report);
  constexpr std::string_view mark = "  problem: ";
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(mark)) problems.push_back(line.substr(mark.size()));
  return problems;
}

// Any name other than "zandrel" gets Vossek's banner, so a third program in the table would need a
// case here.
std::string bannerOf(const std::string& program) {
  return std::string(program == "zandrel" ? testsupport::zandrelBanner : testsupport::vossekBanner);
}

TEST(ConfigMistakes, EachIsNamedByTheRunAndByCheck) {
  // The environment of most rows: ZANDREL leads straight to the row's gate.cfg, which keeps the
  // search for a candidate file out of the result.
  const std::map<std::string, std::string> named = {{"ZANDREL", "{D}/gate.cfg"}};
  // The start of a warning about a line of the configuration; the line's number follows. As `good`
  // has three lines, a line added behind it is number 4, and one put in front is number 1.
  const std::string z = "zandrel: {D}/gate.cfg:";
  const std::vector<Row> rows = {
      {"a good configuration", "zandrel", good, {}, named, zandrelNothingToDo, 0, {}, 0},
      // Keys mistyped, or written as other tools write them.
      {"akas for aka",
       "zandrel",
       good + "akas 2:250/13\n",
       {},
       named,
       z + "4: unknown keyword akas; the line is ignored\n" + zandrelNothingToDo,
       0,
       {"line 4: unknown keyword akas; the line is ignored"},
       2},
      {"gatname",
       "zandrel",
       good + "gatname Internet\n",
       {},
       named,
       z + "4: unknown keyword gatname; the line is ignored\n" + zandrelNothingToDo,
       0,
       {"line 4: unknown keyword gatname; the line is ignored"},
       2},
      {"an INI section line",
       "zandrel",
       "[netmail]\n" + good,
       {},
       named,
       z + "1: unknown keyword [netmail]; the line is ignored\n" + zandrelNothingToDo,
       0,
       {"line 1: unknown keyword [netmail]; the line is ignored"},
       2},
      {"maxsize 32k",
       "zandrel",
       good + "maxsize 32k\n",
       {},
       named,
       z + "4: maxsize 32k is not a number of bytes; 32 is used\n" + zandrelNothingToDo,
       0,
       {"line 4: maxsize 32k is not a number of bytes; 32 is used"},
       2},
      // Words behind a value that is one word.
      {"maxsize 32 KB",
       "zandrel",
       good + "maxsize 32 KB\n",
       {},
       named,
       z + "4: maxsize 32 KB: a value is one word; 32 is used\n" + zandrelNothingToDo,
       0,
       {"line 4: maxsize 32 KB: a value is one word; 32 is used"},
       2},
      {"gatename of two words",
       "zandrel",
       good + "gatename Internet Gateway\n",
       {},
       named,
       z + "4: gatename Internet Gateway: a value is one word; Internet is used\n" + zandrelNothingToDo,
       0,
       {"line 4: gatename Internet Gateway: a value is one word; Internet is used"},
       2},
      {"a trailing comment is no mistake",
       "zandrel",
       good + "gatename Internet ; the gateway\n",
       {},
       named,
       zandrelNothingToDo,
       0,
       {},
       0},
      // A log key with nothing behind it keeps no record at all.
      {"an empty log value",
       "zandrel",
       "mail {D}/spool\naka 2:250/12\nlog \n",
       {},
       named,
       z + "3: log without a value; log is set empty\nzandrel: the log key names no file; no log is kept\n" +
           zandrelNothingToDo,
       4,
       {"line 3: log without a value; log is set empty", "the log key names no file; no log is kept"},
       2},
      // An aka with its node left out.
      {"aka without its net",
       "zandrel",
       good + "aka 2:250@fidonet\n",
       {},
       named,
       z +
           "4: aka 2:250@fidonet is not an address of the form zone:net/node.point@domain; 2:0/250.0@fidonet is "
           "added\n" +
           zandrelNothingToDo,
       0,
       {"line 4: aka 2:250@fidonet is not an address of the form zone:net/node.point@domain; 2:0/250.0@fidonet is "
        "added"},
       2},
      // Values as other tools' files write them.
      {"mail = path",
       "zandrel",
       "mail = {D}/spool\naka 2:250/12\n",
       {},
       named,
       z + "1: mail = {D}/spool: a value follows its keyword without '='; = is used\n"
           "zandrel: cannot read directory =: No such file or directory\n",
       3,
       {"line 1: mail = {D}/spool: a value follows its keyword without '='; = is used",
        "cannot read directory =: No such file or directory; a run stops with status 3"},
       2},
      {"a quoted mail value",
       "zandrel",
       "mail \"{D}/spool\"\naka 2:250/12\n",
       {},
       named,
       z + "1: mail \"{D}/spool\": a value is written without quotes; \"{D}/spool\" is used\n"
           "zandrel: cannot read directory \"{D}/spool\": No such file or directory\n",
       3,
       {"line 1: mail \"{D}/spool\": a value is written without quotes; \"{D}/spool\" is used",
        "cannot read directory \"{D}/spool\": No such file or directory; a run stops with status 3"},
       2},
      {"vossek names the same lines",
       "vossek",
       good + "gatname Internet\n",
       {"{D}/spool"},
       named,
       "vossek: {D}/gate.cfg:4: unknown keyword gatname; the line is ignored\n" + std::string(vossekNothingToDo),
       0,
       {"line 4: unknown keyword gatname; the line is ignored"},
       2},
      // Paths are no options; arguments a program does not take are refused.
      {"the configuration's path as an argument",
       "zandrel",
       good,
       {"/etc/zandrel.cfg"},
       named,
       "zandrel: unexpected argument /etc/zandrel.cfg\n" + std::string(zandrelUsage),
       1,
       {},
       1},
      {"-c and a path",
       "zandrel",
       good,
       {"-c", "/etc/zandrel.cfg"},
       named,
       "zandrel: unexpected argument /etc/zandrel.cfg\n" + std::string(zandrelUsage),
       1,
       {},
       1},
      {"the netmail directory as an argument",
       "zandrel",
       good,
       {"/var/spool/fido/netmail"},
       named,
       "zandrel: unexpected argument /var/spool/fido/netmail\n" + std::string(zandrelUsage),
       1,
       {},
       1},
      {"vossek -h", "vossek", good, {"-h"}, named, vossekUsage, 1, {}, 1},
      {"vossek -?", "vossek", good, {"{D}/spool", "-?"}, named, vossekUsage, 1, {}, 1},
      {"vossek with a third argument",
       "vossek",
       good,
       {"{D}/spool", "news.group", "more"},
       named,
       "vossek: unexpected argument more\n" + std::string(vossekUsage),
       1,
       {},
       1},
      // A file the sysop named is the configuration or there is none.
      {"ZANDREL naming a missing file",
       "zandrel",
       good,
       {},
       {{"ZANDREL", "{D}/gone.cfg"}},
       "zandrel: cannot read {D}/gone.cfg (named by ZANDREL): no such file\n",
       255,
       {"cannot read {D}/gone.cfg (named by ZANDREL): no such file; a run stops with status 255"},
       255,
       // A file in the current directory that must not be read instead.
       [](const fs::path& root) { testsupport::writeFile(root / "work" / "zandrel.cfg", "mail elsewhere\n"); }},
      {"ZANDREL naming a directory",
       "vossek",
       good,
       {"{D}/spool"},
       {{"ZANDREL", "{D}/spool"}},
       "vossek: cannot read {D}/spool (named by ZANDREL): not a regular file\n",
       255,
       {"cannot read {D}/spool (named by ZANDREL): not a regular file; a run stops with status 255"},
       255},
      {"--config naming a missing file",
       "zandrel",
       good,
       {"--config", "{D}/gone.cfg"},
       named,
       "zandrel: cannot read {D}/gone.cfg (named by --config): no such file\n",
       255,
       {"cannot read {D}/gone.cfg (named by --config): no such file; a run stops with status 255"},
       255},
      {"--config= before ZANDREL",
       "vossek",
       good,
       {"--config={D}/gate.cfg", "{D}/spool"},
       {{"ZANDREL", "{D}/gone.cfg"}},
       vossekNothingToDo,
       0,
       {},
       0},
      {"--config without a file",
       "zandrel",
       good,
       {"--config"},
       named,
       "zandrel: --config needs the name of a file\n" + std::string(zandrelUsage),
       1,
       {},
       1},
      // A candidate that is there but cannot be read is named.
      {"an unreadable zandrel.cfg",
       "zandrel",
       good,
       {},
       {},
       "zandrel: passed over ./zandrel.cfg (in the current directory): Too many levels of symbolic links\n"
       "Cannot find Zandrel.CFG, exiting...\n",
       255,
       {},
       255,
       // A link to itself does not open, also for root.
       [](const fs::path& root) { fs::create_symlink("zandrel.cfg", root / "work" / "zandrel.cfg"); }},
  };
  const bool systemFile = testsupport::systemConfigFilePresent().has_value();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testsupport::ScratchDir scratch;
    const std::string root = scratch.path().string();
    fs::create_directory(scratch / "spool");
    // The programs' current directory, kept apart from gate.cfg. A zandrel.cfg is found here only
    // if the row's setUp put one there.
    fs::create_directory(scratch / "work");
    testsupport::writeFile(scratch / "gate.cfg", withRoot(row.config, root));
    if (row.setUp) row.setUp(scratch.path());
    // Uses `continue` and not GTEST_SKIP, which would return from the whole test and not just from
    // this row.
    if (row.environment.empty() && systemFile) continue;  // the search would find the system's file
    std::map<std::string, std::string> environment;
    for (const auto& [key, value] : row.environment) environment[key] = withRoot(value, root);
    std::vector<std::string> args;
    for (const std::string& arg : row.args) args.push_back(withRoot(arg, root));

    const testsupport::ProgramRun run{.binary = testsupport::programPath(row.program),
                                      .args = args,
                                      .workingDirectory = scratch / "work",
                                      .environment = environment};
    const testsupport::ProgramResult ran = testsupport::runProgram(run);
    EXPECT_EQ(ran.status, row.runStatus);
    // The root is filled into the expected text, not taken out of the actual one, so the paths in
    // the messages are checked as the program printed them.
    EXPECT_EQ(testsupport::afterBanner(ran.err, bannerOf(row.program)), withRoot(row.runErr, root));

    testsupport::ProgramRun checkRun = run;
    // In front, because behind a bare --config it would stand where the file's name is expected.
    // Everything else is copied from the run, so both answers concern the same mistake.
    checkRun.args.insert(checkRun.args.begin(), "--check");
    const testsupport::ProgramResult checked = testsupport::runProgram(checkRun);
    EXPECT_EQ(checked.status, row.checkStatus) << checked.out;
    std::vector<std::string> expectedProblems;
    for (const std::string& problem : row.checkProblems) expectedProblems.push_back(withRoot(problem, root));
    // The lists must agree in number and order. The report is shown on failure because the problem
    // lines alone would not tell what else --check had said.
    EXPECT_EQ(problemLines(checked.out), expectedProblems) << checked.out;
  }
}

}  // namespace
