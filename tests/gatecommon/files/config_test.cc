/*
 * Checks how a gateway configuration is read, from single addresses through the text of a file to
 * the search for that file. The parsing tests run tables of input against expected fields; a
 * configuration case starts from the defaults and changes what its text should set. The search
 * tests build a ConfigTree, a scratch directory with one subdirectory for each place searched, and
 * hand its paths to findConfigFile or readConfig in a ConfigSearch. Files there mostly hold their
 * own relative path, so the contents returned tell which candidate was taken. What was passed
 * over, and why, is compared as a list in search order.
 */
#include "gatecommon/files/config.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace gate {

// GoogleTest finds these printers by argument-dependent lookup, so they have to stand in namespace
// gate beside the types they print; in the unnamed namespace below they would not be found and a
// failure would show raw bytes or nothing useful.
void PrintTo(const AkaAddress& a, std::ostream* os) {
  *os << a.zone << ':' << a.net << '/' << a.node << '.' << a.point;
  // The quotes keep an empty domain apart from none: "2:5/7@" prints as 2:5/7.0 @"", while "2:5/7"
  // ends after the point.
  if (a.domain) *os << " @\"" << *a.domain << '"';
}

// The fault appears as its number, so a failure message has to be read against the order of the
// enumerators of LineFault.
void PrintTo(const IgnoredLine& line, std::ostream* os) {
  *os << "line " << line.lineNumber << " fault " << static_cast<int>(line.fault) << " \"" << line.keyword << "\" \""
      << line.value << '"';
}

// Source and reason are printed as enumerator numbers, and the error as the errno value, 0 where
// no system call failed.
void PrintTo(const PassedOverCandidate& candidate, std::ostream* os) {
  *os << candidate.path << " source " << static_cast<int>(candidate.source) << " reason "
      << static_cast<int>(candidate.reason) << " error " << candidate.failure.error;
}

}  // namespace gate

namespace {

using namespace std::string_literals;
using gate::AkaAddress;
using gate::GatewayConfig;

// ---- Addresses ----

struct AkaCase {
  // Passed to the parser as it stands, without the keyword or any blanks of a configuration line.
  std::string text;
  AkaAddress expected;
};

// Fields that the text lacks take a default: zone 1, net, node and point 0, and no domain. The
// zone default depends on there being no ':' at all; in "x:5y/z7.1q" a zone is cut, has no leading
// digits and becomes 0.
TEST(ParseAkaAddress, GivesTheFieldsOfEveryForm) {
  // The long numbers wrap into signed 16-bit fields: 65538 - 65536 = 2, 70000 - 65536 = 4464,
  // 65535 turns into -1, and 4294967297, which is 2^32 + 1, leaves 1. The domain is what follows
  // the last '@', in lower case, so "2:5/7@a@B" gives "b".
  const std::vector<AkaCase> cases = {
      {"2:5/7.1@FidoNet", {2, 5, 7, 1, "fidonet"}},
      {"2:5/7", {2, 5, 7, 0, std::nullopt}},
      {"2:7.1", {2, 0, 7, 1, std::nullopt}},
      {"2:7", {2, 0, 7, 0, std::nullopt}},
      {"5/7.1", {1, 5, 7, 1, std::nullopt}},
      {"5/7", {1, 5, 7, 0, std::nullopt}},
      {"7.1", {1, 0, 7, 1, std::nullopt}},
      {"7", {1, 0, 7, 0, std::nullopt}},
      // The '.' of the domain makes the node "7@a" and the point "b".
      {"2:5/7@a.b", {2, 5, 7, 0, "a.b"}},
      {"2:5/7@a@B", {2, 5, 7, 0, "b"}},
      {"2:5/7@", {2, 5, 7, 0, ""}},
      // A separator at the start is skipped, so the zone takes the rest.
      {":5/7", {5, 0, 0, 0, std::nullopt}},
      // Only separators of the field being cut are skipped at its start.
      {"2:/5/7", {2, 5, 7, 0, std::nullopt}},
      {"2::5/7", {2, 0, 7, 0, std::nullopt}},
      // A ':' in the domain still means a zone is cut, and it eats the text.
      {"5/7@x:y", {5, 0, 0, 0, "x:y"}},
      {"@Domain", {1, 0, 0, 0, "domain"}},
      {"", {1, 0, 0, 0, std::nullopt}},
      // Only the low 16 bits of a long number are kept.
      {"65538:70000/65535.4294967297", {2, 4464, -1, 1, std::nullopt}},
      {"-2:-5/+7.-1", {-2, -5, 7, -1, std::nullopt}},
      {"x:5y/z7.1q", {0, 5, 0, 1, std::nullopt}},
  };
  // The input is added to the message because the printed addresses show only the parsed fields,
  // and several rows expect the same fields.
  for (const AkaCase& c : cases) EXPECT_EQ(gate::parseAkaAddress(c.text), c.expected) << "text: " << c.text;
}

TEST(MatchesAka, ComparesNetAndNodeOnly) {
  // Zone, point and domain are filled in for the first entry so that a comparison that took them
  // into account would have something to trip over; the function is given net and node alone.
  const gate::AkaList akas = {{2, 5, 7, 1, "fidonet"}, {3, 100, 0, 0, std::nullopt}};
  struct Case {
    std::int16_t net, node;
    bool expected;
  };
  // 5/0 and 100/7 join the net of one entry with the node of the other, so they fail only if both
  // numbers must match within the same entry. 7/5 catches swapped arguments.
  const std::vector<Case> cases = {{5, 7, true}, {100, 0, true}, {5, 0, false}, {100, 7, false}, {7, 5, false}};
  for (const Case& c : cases) EXPECT_EQ(gate::matchesAka(akas, c.net, c.node), c.expected) << c.net << '/' << c.node;
  // 0/0 equals the default net and node of an address, yet an empty list must match nothing.
  EXPECT_FALSE(gate::matchesAka({}, 0, 0));
}

// ---- The configuration file ----

void expectSameConfig(const GatewayConfig& actual, const GatewayConfig& expected) {
  // The fields are compared one by one, and ignoredLines is left out on purpose of the table: many
  // cases hold unknown keys or empty values, which would otherwise need a fault list each. The
  // faults have a test of their own.
  EXPECT_EQ(actual.uname, expected.uname);
  EXPECT_EQ(actual.messageDirectory, expected.messageDirectory);
  EXPECT_EQ(actual.maxsize, expected.maxsize);
  EXPECT_EQ(actual.files, expected.files);
  EXPECT_EQ(actual.log, expected.log);
  EXPECT_EQ(actual.gatename, expected.gatename);
  EXPECT_EQ(actual.gatenameShortened, expected.gatenameShortened);
  EXPECT_EQ(actual.akaList, expected.akaList);
}

// One text and its effect. The effect is a function on a default configuration rather than a full
// expected value, so a case states just the settings it changes and still fails when another one
// moves.
struct ConfigCase {
  std::string name;
  std::string contents;
  // Turns the defaults into what the contents should give.
  std::function<void(GatewayConfig&)> expect;
};

// Runs a table of cases. The trace adds the name of the case to each failure, as the expectations
// themselves sit in a shared helper and would all report the same lines.
void expectCases(const std::vector<ConfigCase>& cases) {
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the expect function edits it in place.
    GatewayConfig expected;
    c.expect(expected);
    expectSameConfig(gate::parseConfig(c.contents), expected);
  }
}

// The cases turn on what follows the keyword. A line feed straight after it leaves the setting as
// it was, while a blank after it makes the line an assignment, even of nothing.
TEST(ParseConfig, KeywordsAndValues) {
  expectCases({
      {"empty file keeps the defaults", "", [](GatewayConfig&) {}},
      {"comments, blank lines and unknown keys change nothing", "; a comment\n\n \t \n;uname x\ncolour red\nunamex y\n",
       [](GatewayConfig&) {}},
      {"keys in any case", "UNAME Box\nAka 1:2/3\nMaIl /m\n",
       [](GatewayConfig& c) {
         c.uname = "Box";
         c.akaList = {{1, 2, 3, 0, std::nullopt}};
         c.messageDirectory = "/m";
       }},
      {"leading blanks and tabs, tab as separator", " \t uname\tbox\n\tlog \t x.log\n",
       [](GatewayConfig& c) {
         c.uname = "box";
         c.log = "x.log";
       }},
      {"keyword directly followed by its line feed is no key",
       "uname box\nuname\nmaxsize 5\nmaxsize\nfiles /f\nfiles\naka\n",
       [](GatewayConfig& c) {
         // "uname", "maxsize" and "files" without a blank do not undo the lines before them. The
         // files value shows the '/' that is appended when the text does not end in one.
         c.uname = "box";
         c.maxsize = 5;
         c.files = "/f/";
       }},
      {"keyword and a blank empty the setting",
       "uname box\nuname \nmaxsize 5\nmaxsize \nfiles \nlog \ngatename \nmail \n",
       [](GatewayConfig& c) {
         // An empty number counts as 0, and an empty files value still gets its '/', so it becomes
         // "/" and not "".
         c.maxsize = 0;
         c.files = "/";
         c.log = "";
         c.gatename = "";
         // Set and empty, which is not the same as the std::nullopt of a configuration that has no
         // mail line.
         c.messageDirectory = "";
       }},
      {"keyword alone on a last line without line feed", "uname box\nuname", [](GatewayConfig&) {}},
      {"value on a last line without line feed", "gatename Fido", [](GatewayConfig& c) { c.gatename = "Fido"; }},
      {"trailing comment and further words are ignored",
       "uname box;comment\nlog a.log more words\ngatename Gate ; note\n",
       [](GatewayConfig& c) {
         // A ';' ends the value with or without a blank before it, and a blank ends it too, so of
         // "a.log more words" the first word stays.
         c.uname = "box";
         c.log = "a.log";
         c.gatename = "Gate";
       }},
      {"semicolons, line feed, VT and FF before the value are skipped",
       "uname ;box\nlog ; ;\t;x.log\ngatename \v\fGate\nmail ;\n",
       [](GatewayConfig& c) {
         // In front of the value a ';' is skipped like a blank and starts no comment: "uname ;box"
         // gives "box". Behind the first character of the value it ends the text.
         c.uname = "box";
         c.log = "x.log";
         c.gatename = "Gate";
         c.messageDirectory = "";
       }},
  });
}

TEST(ParseConfig, LinesOfTheFile) {
  // In the first case the ';' and 125 + 125 + 38 = 288 x put "uname tail" at offset 289 of the
  // line. A reader that broke the line there would take the tail for a setting.
  const std::string x125(125, 'x');
  const std::string a120(120, 'a');
  expectCases({
      // Lines are read whole, however long: no part of one is a line of its own.
      {"a comment of 300 characters is one comment", ";" + x125 + x125 + x125.substr(0, 38) + "uname tail\n",
       [](GatewayConfig&) {}},
      {"a value of 300 characters is read whole", "uname " + a120 + a120 + a120.substr(0, 60) + "\nlog rest\n",
       [&](GatewayConfig& c) {
         // 120 + 120 + 60 = 300 characters. The log line behind it shows that reading goes on at
         // the start of the next line and not inside the long one.
         c.uname = a120 + a120 + a120.substr(0, 60);
         c.log = "rest";
       }},
      {"and so is a long last line without a line feed", "log " + x125 + x125 + x125,
       [&](GatewayConfig& c) { c.log = x125 + x125 + x125; }},
      {"CRLF lines, and a CR inside a value is dropped", "uname b\rox\r\nmail /m\r\n\r\n",
       [](GatewayConfig& c) {
         // Carriage returns are removed wherever they stand, not just before the line feed:
         // "b\rox" becomes "box", and the lone CR LF becomes a blank line.
         c.uname = "box";
         c.messageDirectory = "/m";
       }},
      {"0x1A ends the file",
       "uname box\n\x1a"
       "uname other\naka 1:1/1\n",
       [](GatewayConfig& c) { c.uname = "box"; }},
      {"a NUL ends what is read of its line", "uname b\0ox\n\0log x\nmail /m\n"s,
       [](GatewayConfig& c) {
         // The NUL cuts its own line and no more: "b\0ox" gives "b", "\0log x" counts as empty,
         // and the mail line after them is read. The s suffix on the literal is needed, as a plain
         // C string would end at the first NUL.
         c.uname = "b";
         c.messageDirectory = "/m";
       }},
  });
}

TEST(ParseConfig, EffectsOfTheKeys) {
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 characters
  expectCases({
      {"every key",
       "uname mybox\nmail /var/spool/fido\nmaxsize 32000\nfiles /srv/files\nlog /var/log/gate.log\n"
       "gatename Gateway\naka 2:5/7\n",
       [](GatewayConfig& c) {
         c.uname = "mybox";
         c.messageDirectory = "/var/spool/fido";
         c.maxsize = 32000;
         // The text has no '/' at its end, so one is appended; a value that has one already does
         // not get a second.
         c.files = "/srv/files/";
         c.log = "/var/log/gate.log";
         c.gatename = "Gateway";
         c.akaList = {{2, 5, 7, 0, std::nullopt}};
       }},
      {"maxsize with trailing letters", "maxsize 12abc\n", [](GatewayConfig& c) { c.maxsize = 12; }},
      {"maxsize without digits", "maxsize abc\n", [](GatewayConfig& c) { c.maxsize = 0; }},
      {"maxsize beyond 32 bits saturates", "maxsize 99999999999\n",
       [](GatewayConfig& c) { c.maxsize = std::numeric_limits<std::int32_t>::max(); }},
      {"files already ending in '/' is kept", "files /srv/files/\n", [](GatewayConfig& c) { c.files = "/srv/files/"; }},
      {"the later line wins", "gatename First\nmail /a\ngatename Second\nmail /b\n",
       [](GatewayConfig& c) {
         // Scalar settings are overwritten by a repeated key, even with other keys in between,
         // whereas aka lines are collected.
         c.gatename = "Second";
         c.messageDirectory = "/b";
       }},
      {"aka lines add up in file order", "aka 2:5/7\naka 2:5/8.1\naka 1:1/1@net\n",
       [](GatewayConfig& c) {
         // Order matters here because the lists are compared element by element. The domain is
         // kept with its entry, and the other two have none.
         c.akaList = {{2, 5, 7, 0, std::nullopt}, {2, 5, 8, 1, std::nullopt}, {1, 1, 1, 0, "net"}};
       }},
      {"aka without value adds nothing", "aka \naka 2:5/7\naka ;\naka",
       [](GatewayConfig& c) {
         // For other keys a blank behind the keyword empties the setting; for aka, "aka ", "aka ;"
         // and a bare "aka" neither clear the list nor add a default address of 1:0/0.
         c.akaList = {{2, 5, 7, 0, std::nullopt}};
       }},
      {"long values are not cut to a capacity",
       "uname " + std::string(79, 'u') + "\nlog /" + std::string(100, 'l') + "\nfiles /" + std::string(110, 'f') +
           "/\n",
       [](GatewayConfig& c) {
         // These lengths must come through unchanged; of the text settings tested here, gatename
         // alone has a limit.
         c.uname = std::string(79, 'u');
         c.log = "/" + std::string(100, 'l');
         c.files = "/" + std::string(110, 'f') + "/";
       }},
      {"gatename of 34 characters is whole", "gatename " + longName.substr(0, 34) + "\n",
       [&](GatewayConfig& c) { c.gatename = longName.substr(0, 34); }},
      {"longer gatename is shortened and flagged", "gatename " + longName + "\n",
       [&](GatewayConfig& c) {
         // 34 of the 40 characters remain, A to Z and then a to h. The name is cut and still used,
         // with the flag telling the caller that it is not what the file says.
         c.gatename = longName.substr(0, 34);
         c.gatenameShortened = true;
       }},
      {"the flag follows the gatename line in effect", "gatename " + longName + "\ngatename Short\n",
       [](GatewayConfig& c) { c.gatename = "Short"; }},
  });
}

// An entry holds the line number, the kind of fault, the keyword as spelled in the file, the
// value, and, where further words follow, the first of them. Reporting a line does not mean
// skipping it, which the checks after the list show.
TEST(ParseConfig, NamesEveryLineNotTakenAsWrittenWithItsNumber) {
  using gate::IgnoredLine;
  using gate::LineFault;
  // Comments, blank lines, carriage returns and good lines do not count, but
  // their lines do.
  const std::string config =
      "; a gateway\r\n"              // 1
      "\r\n"                         // 2
      "akas 2:250/12\r\n"            // 3
      "  GatName Gateway\r\n"        // 4
      "uname\r\n"                    // 5
      "log \r\n"                     // 6
      "maxsize 32k\r\n"              // 7
      "maxsize 99999999999\n"        // 8
      "maxsize 00016384\n"           // 9
      "aka fidonet\n"                // 10
      "aka 2:250/12x\n"              // 11
      "aka 5/7@x:y\n"                // 12
      "aka 2:70000/1\n"              // 13
      "aka 2:250/12.1@FidoNet\n"     // 14
      "aka 2:5/7@a.b\n"              // 15
      "aka \n"                       // 16
      "mail /var/spool/fido;mail\n"  // 17
      "uname b\0ox\n"                // 18
      "\0colour red\n"               // 19
      "Aka\n"                        // 20
      "colour"s;                     // 21
  const std::vector<IgnoredLine> expected = {
      {3, LineFault::unknownKeyword, "akas", "2:250/12"},
      {4, LineFault::unknownKeyword, "GatName", "Gateway"},
      {5, LineFault::missingValue, "uname", ""},
      {6, LineFault::emptyValue, "log", ""},
      {7, LineFault::notANumber, "maxsize", "32k"},
      {8, LineFault::notANumber, "maxsize", "99999999999"},
      {10, LineFault::notAnAddress, "aka", "fidonet"},
      {11, LineFault::notAnAddress, "aka", "2:250/12x"},
      {12, LineFault::notAnAddress, "aka", "5/7@x:y"},
      {13, LineFault::notAnAddress, "aka", "2:70000/1"},
      {16, LineFault::emptyValue, "aka", ""},
      {20, LineFault::missingValue, "Aka", ""},
      {21, LineFault::unknownKeyword, "colour", ""},
  };
  const GatewayConfig parsed = gate::parseConfig(config);
  EXPECT_EQ(parsed.ignoredLines, expected);
  // What the lines did is unchanged: the run reads them as it always has.
  EXPECT_EQ(parsed.maxsize, 16384);
  EXPECT_EQ(parsed.akaList.size(), 6u);
  EXPECT_EQ(parsed.uname, "b");

  // Words behind a value, and the habits of other tools' files.
  const std::string habits =
      "maxsize 32 KB\n"                 // 1
      "gatename Internet Gateway ;c\n"  // 2
      "mail = /var/mail\n"              // 3
      "log \"/var/log/z.log\"\n"        // 4
      "aka 2:250@fidonet\n"             // 5
      "uname gate ; the name\n"         // 6
      "files /srv;x y\n"                // 7
      "aka 2:250/12 2:250/13\n";        // 8
  EXPECT_EQ(gate::parseConfig(habits).ignoredLines,
            (std::vector<IgnoredLine>{{1, LineFault::moreWords, "maxsize", "32", "KB"},
                                      {2, LineFault::moreWords, "gatename", "Internet", "Gateway"},
                                      {3, LineFault::equalsValue, "mail", "=", "/var/mail"},
                                      {4, LineFault::quotedValue, "log", "\"/var/log/z.log\"", ""},
                                      {5, LineFault::notAnAddress, "aka", "2:250@fidonet"},
                                      {8, LineFault::moreWords, "aka", "2:250/12", "2:250/13"}}));

  // A long line is one line: nothing of it counts as a line of its own.
  const std::string longLine = "uname " + std::string(130, 'u') + " x\nfoo bar\n";
  EXPECT_EQ(gate::parseConfig(longLine).ignoredLines,
            (std::vector<IgnoredLine>{{1, LineFault::moreWords, "uname", std::string(130, 'u'), "x"},
                                      {2, LineFault::unknownKeyword, "foo", "bar"}}));
}

// ---- Finding the file ----

// The environment variables, as paths inside the scratch tree; an empty
// text stays empty.
struct Variables {
  // The order matters, as the tests fill this by position: {"my.conf"} sets ZANDREL alone, and
  // {std::nullopt, "seadog"} leaves it unset. Unset and empty are separate states.
  std::optional<std::string> zandrel = std::nullopt, seadog = std::nullopt, binkley = std::nullopt;
};

// A scratch tree with a current directory, the two variables' directories
// and the system directory.
class ConfigTree {
 public:
  ConfigTree() {
    // The directories exist from the start but are empty, so a candidate in them is missing
    // because of its file and not its directory. A test that wants a missing directory names one
    // that is not in this list.
    for (const char* dir : {"cwd", "seadog", "binkley", "etc"}) std::filesystem::create_directory(root_ / dir);
  }

  void addFile(const std::string& relative, std::string_view contents) {
    testsupport::writeFile(root_ / relative, contents);
  }
  void addDirectory(const std::string& relative) { std::filesystem::create_directories(root_ / relative); }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Turns the relative names into a search over this tree. The configOption field stays as
  // constructed; a test that needs it sets it on the result.
  gate::ConfigSearch search(const Variables& variables) const {
    gate::ConfigSearch s;
    s.zandrelVariable = resolve(variables.zandrel);
    s.seadogVariable = resolve(variables.seadog);
    s.binkleyVariable = resolve(variables.binkley);
    s.currentDirectory = (root_ / "cwd").string();
    s.systemConfigDirectory = (root_ / "etc").string();
    return s;
  }

 private:
  std::optional<std::string> resolve(const std::optional<std::string>& relative) const {
    // Joining an empty name to the root would give the path of the root itself, and the case of a
    // variable that is set but empty could not be tested.
    if (!relative || relative->empty()) return relative;
    return (root_ / *relative).string();
  }

  // Has to be declared before root_, which is bound to its path: members are initialized in order
  // of declaration, and the scratch directory must exist by then.
  testsupport::ScratchDir scratch_;
  const std::filesystem::path& root_ = scratch_.path();
};

// The contents of the file the search found, nothing when it found none.
std::optional<std::string> contentsFound(const gate::ConfigFile& file) {
  // A read error is a test failure of its own here, so that a caller expecting no file cannot
  // mistake it for an empty result.
  EXPECT_NE(file.status, gate::ConfigFileStatus::readFailed) << file.path;
  // Both states mean that there is no configuration. A file that was found but is empty gives an
  // empty string instead, which callers can tell from std::nullopt.
  if (file.status == gate::ConfigFileStatus::notFound || file.status == gate::ConfigFileStatus::namedFileUnusable)
    return std::nullopt;
  return file.contents;
}

// Every file holds its own path, so that the contents tell which was taken.
struct SearchCase {
  std::string name;
  Variables variables;
  std::vector<std::string> files;
  // Names the file that should win, relative to the tree. It is compared with the contents and,
  // joined to the root, with the reported path, which therefore has to carry the spelling on disk.
  std::optional<std::string> expected;
  std::vector<std::string> directories = {};
};

TEST(FindConfigFile, TriesTheCandidatesInOrder) {
  constexpr auto unset = std::nullopt;
  const Variables bothSet{unset, "seadog", "binkley"};
  // Listed in the order of the search, so that dropping entries from the front moves the expected
  // winner to the next place.
  const std::vector<std::string> everywhere = {"my.conf", "cwd/zandrel.cfg", "seadog/zandrel.cfg",
                                               "binkley/zandrel.cfg", "etc/zandrel.cfg"};
  // from(1) leaves out the file for ZANDREL, from(2) starts at SEADOG and from(3) at BINKLEY, each
  // keeping the later places as files that must not be taken.
  const auto from = [&](std::size_t first) {
    return std::vector<std::string>(everywhere.begin() + first, everywhere.end());
  };
  const std::vector<SearchCase> cases = {
      {"nothing anywhere", {}, {}, unset},
      {"the current directory when nothing is set", {}, {"cwd/zandrel.cfg"}, "cwd/zandrel.cfg"},
      {"ZANDREL naming a missing file and nothing else", {"missing.conf"}, {}, unset},
      {"both variables naming directories without one", bothSet, {}, unset},
      {"only a directory named zandrel.cfg", {}, {}, unset, {"cwd/zandrel.cfg"}},
      {"ZANDREL naming a file wins", {"my.conf", "seadog", "binkley"}, everywhere, "my.conf"},
      // The file ZANDREL names is the configuration or there is none.
      {"ZANDREL naming a missing file ends the search", {"missing.conf", "seadog", "binkley"}, from(1), unset},
      {"ZANDREL naming a directory ends the search", {"binkley", "seadog", "binkley"}, from(2), unset},
      {"ZANDREL names its file exactly", {"my.conf"}, {"MY.CONF", "etc/zandrel.cfg"}, unset},
      {"an empty ZANDREL names no file", {"", "seadog", "binkley"}, from(1), "cwd/zandrel.cfg"},
      {"current directory before SEADOG", bothSet, from(1), "cwd/zandrel.cfg"},
      {"SEADOG before BINKLEY", bothSet, from(2), "seadog/zandrel.cfg"},
      {"SEADOG with a trailing '/'", {unset, "seadog/", "binkley"}, {"seadog/zandrel.cfg"}, "seadog/zandrel.cfg"},
      {"BINKLEY when SEADOG has none", bothSet, from(3), "binkley/zandrel.cfg"},
      {"past the current directory and SEADOG to BINKLEY",
       {unset, "seadog/", "binkley"},
       from(3),
       "binkley/zandrel.cfg"},
      {"system directory comes after BINKLEY", {unset, unset, "binkley"}, from(3), "binkley/zandrel.cfg"},
      {"system directory when SEADOG is unset", {unset, unset, "binkley"}, {"etc/zandrel.cfg"}, "etc/zandrel.cfg"},
      {"system directory when BINKLEY is unset", {unset, "seadog"}, {"etc/zandrel.cfg"}, "etc/zandrel.cfg"},
      {"an empty SEADOG counts as unset", {unset, "", "binkley"}, {"etc/zandrel.cfg"}, "etc/zandrel.cfg"},
      {"system directory last while both variables are set", bothSet, {"etc/zandrel.cfg"}, "etc/zandrel.cfg"},
      {"system directory after both variables", bothSet, from(2), "seadog/zandrel.cfg"},
      {"a variable naming a missing directory", {unset, "nowhere", "etc"}, {"etc/zandrel.cfg"}, "etc/zandrel.cfg"},
      {"another spelling is found", {}, {"cwd/ZANDREL.CFG", "etc/zandrel.cfg"}, "cwd/ZANDREL.CFG"},
      {"another spelling in a variable's directory", bothSet, {"binkley/Zandrel.Cfg"}, "binkley/Zandrel.Cfg"},
      {"the lower-case name is preferred",
       bothSet,
       {"cwd/Zandrel.cfg", "cwd/zandrel.cfg", "cwd/ZANDREL.CFG"},
       "cwd/zandrel.cfg"},
      {"otherwise the first spelling in byte order",
       bothSet,
       {"cwd/zandrel.CFG", "cwd/Zandrel.cfg", "cwd/ZANDREL.cfg"},
       "cwd/ZANDREL.cfg"},
      {"names that merely contain it do not count",
       bothSet,
       {"cwd/zandrel.cfg.bak", "cwd/xzandrel.cfg", "cwd/zandrel"},
       unset},
      {"a directory named zandrel.cfg is no configuration",
       bothSet,
       {"seadog/zandrel.cfg"},
       "seadog/zandrel.cfg",
       {"cwd/zandrel.cfg", "cwd/ZANDREL.CFG"}},
      {"a regular file beside a directory named zandrel.cfg",
       bothSet,
       {"cwd/Zandrel.CFG"},
       "cwd/Zandrel.CFG",
       {"cwd/zandrel.cfg"}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A tree for each case, or files of an earlier row would be found by a later one.
    ConfigTree tree;
    for (const std::string& dir : c.directories) tree.addDirectory(dir);
    for (const std::string& file : c.files) tree.addFile(file, file);
    const gate::ConfigFile found = gate::findConfigFile(tree.search(c.variables));
    EXPECT_EQ(contentsFound(found), c.expected);
    if (c.expected) {
      EXPECT_EQ(found.path, tree.path(*c.expected).string());
    }
  }
}

TEST(FindConfigFile, NamesEveryCandidatePassedOverAndWhy) {
  using Reason = gate::PassedOverCandidate::Reason;
  using Source = gate::CandidateSource;
  ConfigTree tree;
  // A directory where SEADOG's file would be, a link that loops where
  // BINKLEY's would be, and another spelling in the system directory.
  tree.addDirectory("seadog/zandrel.cfg");
  // The target is relative, so the link points to itself in its own directory, and following it
  // fails with ELOOP. This gives an open failure even for root, who is not stopped by file
  // permissions.
  std::filesystem::create_symlink("zandrel.cfg", tree.path("binkley/zandrel.cfg"));
  const auto candidate = [&](const std::string& relative, Source source, Reason reason, int error = 0) {
    return gate::PassedOverCandidate{tree.path(relative).string(), source, reason, {error, "open"}};
  };
  const std::vector<gate::PassedOverCandidate> beforeTheSystemDirectory = {
      candidate("cwd/zandrel.cfg", Source::currentDirectory, Reason::missing),
      candidate("seadog/zandrel.cfg", Source::seadogVariable, Reason::notRegular),
      candidate("binkley/zandrel.cfg", Source::binkleyVariable, Reason::openFailed, ELOOP),
  };
  const gate::ConfigSearch search = tree.search({std::nullopt, "seadog", "binkley"});

  gate::ConfigFile none = gate::findConfigFile(search);
  EXPECT_EQ(none.status, gate::ConfigFileStatus::notFound);
  // The fourth entry is kept apart because it is the one that the later steps put to the test, by
  // adding another spelling in the system directory.
  std::vector<gate::PassedOverCandidate> all = beforeTheSystemDirectory;
  all.push_back(candidate("etc/zandrel.cfg", Source::systemDirectory, Reason::missing));
  EXPECT_EQ(none.passedOver, all);

  // The exact name is still absent after this, so its missing entry stays in the list although the
  // same directory then supplies the file.
  tree.addFile("etc/Zandrel.Cfg", "etc/Zandrel.Cfg");
  const gate::ConfigFile found = gate::findConfigFile(search);
  EXPECT_EQ(contentsFound(found), "etc/Zandrel.Cfg");
  EXPECT_EQ(found.source, Source::systemDirectory);
  // The exact name was looked for first.
  EXPECT_EQ(found.passedOver, all);

  const gate::ConfigRead read = gate::readConfig(search);
  EXPECT_EQ(read.file.source, Source::systemDirectory);
  EXPECT_EQ(read.file.passedOver, all);

  // The first place now has the file and the search stops there: the bad candidates in the later
  // directories are not looked at, so the list is empty.
  tree.addFile("cwd/zandrel.cfg", "cwd/zandrel.cfg");
  const gate::ConfigFile first = gate::findConfigFile(search);
  EXPECT_EQ(first.source, Source::currentDirectory);
  EXPECT_EQ(first.passedOver, std::vector<gate::PassedOverCandidate>{});
}

TEST(FindConfigFile, ACandidateThatIsNoRegularFileIsNeverOpened) {
  using Reason = gate::PassedOverCandidate::Reason;
  using Source = gate::CandidateSource;
  ConfigTree tree;
  // What a user who may write one of the directories searched could plant:
  // a link to a FIFO, a FIFO, a link to a device, a directory. Opening a
  // device runs its driver's open (a tape rewinds, a modem line rises),
  // whatever O_NONBLOCK spares.
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0644), 0);
  // Opening a FIFO for reading without a writer would normally block, so a search that opened this
  // could hang the program at its start.
  std::filesystem::create_symlink(tree.path("fifo"), tree.path("cwd/zandrel.cfg"));
  ASSERT_EQ(mkfifo(tree.path("seadog/zandrel.cfg").c_str(), 0644), 0);
  // A device of its own (/dev/null's numbers) where this user may make
  // one, so that no other process's opens of it count; else a FIFO.
  if (mknod(tree.path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    ASSERT_EQ(mkfifo(tree.path("device").c_str(), 0666), 0);
  }
  // The candidate is a link, and the name in the directory says nothing of the device behind it;
  // the file type has to be taken from the target.
  std::filesystem::create_symlink(tree.path("device"), tree.path("binkley/zandrel.cfg"));
  tree.addDirectory("etc/zandrel.cfg");
  tree.addFile("named.cfg", "named.cfg");
  std::filesystem::create_symlink(tree.path("device"), tree.path("named-device.cfg"));

  // Non-blocking, so that the read below returns at once when no event is waiting, which is the
  // expected outcome.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The targets are watched and not the links, as an open through a link is an event of the file
  // it leads to. The watches must be in place after the files are made and before the search runs,
  // or an open would go unseen.
  for (const char* planted : {"fifo", "seadog/zandrel.cfg", "device", "etc/zandrel.cfg"})
    ASSERT_GE(inotify_add_watch(watch, tree.path(planted).c_str(), IN_OPEN), 0) << planted;
  // Tells whether an open was seen since the last call; the events read are consumed, so the check
  // after the first search does not carry over to the one after the second.
  const auto opened = [watch] {
    char events[1024];
    return ::read(watch, events, sizeof events) > 0;
  };

  const gate::ConfigFile none = gate::findConfigFile(tree.search({std::nullopt, "seadog", "binkley"}));
  EXPECT_EQ(none.status, gate::ConfigFileStatus::notFound);
  const auto candidate = [&](const std::string& relative, Source source) {
    return gate::PassedOverCandidate{tree.path(relative).string(), source, Reason::notRegular, {}};
  };
  EXPECT_EQ(none.passedOver, (std::vector<gate::PassedOverCandidate>{
                                 candidate("cwd/zandrel.cfg", Source::currentDirectory),
                                 candidate("seadog/zandrel.cfg", Source::seadogVariable),
                                 candidate("binkley/zandrel.cfg", Source::binkleyVariable),
                                 candidate("etc/zandrel.cfg", Source::systemDirectory),
                             }));
  EXPECT_FALSE(opened()) << "a candidate that is no regular file was opened";

  // The link leads to the device already watched, so the same watch covers a file named through
  // ZANDREL. The status differs from the search before: a named file that cannot be used is
  // namedFileUnusable, not notFound.
  const gate::ConfigFile named = gate::findConfigFile(tree.search({"named-device.cfg"}));
  EXPECT_EQ(named.status, gate::ConfigFileStatus::namedFileUnusable);
  EXPECT_EQ(named.passedOver, std::vector{candidate("named-device.cfg", Source::zandrelVariable)});
  EXPECT_FALSE(opened()) << "the device ZANDREL names through a link was opened";
  // A regular file is still read, through a link as well.
  std::filesystem::create_symlink(tree.path("named.cfg"), tree.path("named-link.cfg"));
  EXPECT_EQ(contentsFound(gate::findConfigFile(tree.search({"named-link.cfg"}))), "named.cfg");
  close(watch);
}

TEST(FindConfigFile, AFileTheSysopNamedIsTheOnlyCandidate) {
  using Reason = gate::PassedOverCandidate::Reason;
  using Source = gate::CandidateSource;
  ConfigTree tree;
  // A usable file in the current directory, there to be taken wrongly if the search went on after
  // a named file had failed.
  tree.addFile("cwd/zandrel.cfg", "cwd/zandrel.cfg");
  tree.addFile("my.conf", "my.conf");
  tree.addFile("option.conf", "option.conf");
  tree.addDirectory("dir.conf");
  // Either unusable is set, and the search must end with that one entry, or found names the file
  // that was taken.
  struct Case {
    const char* name;
    std::optional<std::string> option;  // --config, inside the tree
    std::optional<std::string> zandrel;
    std::optional<gate::PassedOverCandidate> unusable;  // std::nullopt: found
    std::string found = {};
  };
  const auto at = [&](const char* relative) { return tree.path(relative).string(); };
  const std::vector<Case> cases = {
      {"--config before ZANDREL", "option.conf", "my.conf", std::nullopt, "option.conf"},
      {"--config missing", "gone.conf", std::nullopt,
       gate::PassedOverCandidate{at("gone.conf"), Source::configOption, Reason::missing, 0}},
      {"--config missing while ZANDREL names a file", "gone.conf", "my.conf",
       gate::PassedOverCandidate{at("gone.conf"), Source::configOption, Reason::missing, 0}},
      {"--config a directory", "dir.conf", std::nullopt,
       gate::PassedOverCandidate{at("dir.conf"), Source::configOption, Reason::notRegular, 0}},
      {"ZANDREL missing", std::nullopt, "gone.conf",
       gate::PassedOverCandidate{at("gone.conf"), Source::zandrelVariable, Reason::missing, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gate::ConfigSearch search = tree.search({c.zandrel});
    // Set on top of the ZANDREL value, so that rows with both show the option going first, and
    // show that a missing option file does not fall back to ZANDREL.
    if (c.option) search.configOption = at(c.option->c_str());
    const gate::ConfigRead read = gate::readConfig(search);
    if (c.unusable) {
      EXPECT_EQ(read.file.status, gate::ConfigFileStatus::namedFileUnusable);
      // Exactly one entry: neither the second named file nor the directories were tried.
      EXPECT_EQ(read.file.passedOver, std::vector<gate::PassedOverCandidate>{*c.unusable});
      // Nothing of another file was read.
      EXPECT_EQ(read.config.messageDirectory, std::nullopt);
    } else {
      EXPECT_EQ(read.file.status, gate::ConfigFileStatus::found);
      EXPECT_EQ(read.file.path, at(c.found.c_str()));
    }
  }
}

TEST(FindConfigFile, OtherSpellingsOnlyWhenTheNameIsAbsent) {
  ConfigTree tree;
  tree.addFile("cwd/ZANDREL.CFG", "cwd/ZANDREL.CFG");
  tree.addFile("seadog/zandrel.cfg", "seadog/zandrel.cfg");
  // A zandrel.cfg that is there but does not open (root reads any file, so a
  // symbolic link to itself stands in for an unreadable one).
  std::filesystem::create_symlink("zandrel.cfg", tree.path("cwd/zandrel.cfg"));
  // The name exists and fails to open, so the ZANDREL.CFG beside it is not used and the search
  // moves to the next directory. That differs from a directory called zandrel.cfg, where a regular
  // file in another spelling is still taken.
  EXPECT_EQ(contentsFound(gate::findConfigFile(tree.search({std::nullopt, "seadog", "binkley"}))),
            "seadog/zandrel.cfg");
}

TEST(FindConfigFile, ReturnsTheWholeFileAsStored) {
  ConfigTree tree;
  tree.addFile("cwd/zandrel.cfg", "");
  // An empty file is a file found, so the search stops at it and does not go on to SEADOG or
  // BINKLEY.
  EXPECT_EQ(contentsFound(gate::findConfigFile(tree.search({std::nullopt, "seadog", "binkley"}))), std::string());

  // Larger than any read buffer, with the bytes the parser later drops.
  std::string big;
  // 7 shares no factor with 256, so the values run through all 256 bytes before they repeat. NUL,
  // CR and 0x1A are among them: i = 150 gives 1050 % 256 = 26, which is 0x1A. The search must
  // return them untouched, as dropping them is left to the parser.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7 % 256);
  tree.addFile("my.conf", big);
  EXPECT_EQ(contentsFound(gate::findConfigFile(tree.search({"my.conf", "seadog", "binkley"}))), big);
}

TEST(FindConfigFile, AReadErrorIsReportedAndNotTakenForTheEnd) {
  // /proc/self/mem is a regular file whose first read fails with EIO.
  if (!std::filesystem::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  ConfigTree tree;
  // A readable file that would be found next, so that falling back to it after the error would
  // show.
  tree.addFile("cwd/zandrel.cfg", "mail elsewhere\n");
  gate::ConfigSearch search = tree.search({});
  search.zandrelVariable = "/proc/self/mem";
  const gate::ConfigFile file = gate::findConfigFile(search);
  // The file is regular and opens, so this is neither a missing nor an unusable file; the error
  // comes with the first read. Treating it as the end of the file would pass for an empty
  // configuration.
  EXPECT_EQ(file.status, gate::ConfigFileStatus::readFailed);
  EXPECT_EQ(file.failure.error, EIO);
  EXPECT_EQ(file.path, "/proc/self/mem");
  EXPECT_EQ(file.contents, "");

  // readConfig must hand on the status, path and error of the search and not hide them behind a
  // parsed default configuration.
  const gate::ConfigRead read = gate::readConfig(search);
  EXPECT_EQ(read.file.status, gate::ConfigFileStatus::readFailed);
  EXPECT_EQ(read.file.path, "/proc/self/mem");
  EXPECT_EQ(read.file.failure.error, EIO);
}

TEST(ReadConfig, ParsesTheFileFound) {
  ConfigTree tree;
  EXPECT_EQ(gate::readConfig(tree.search({})).file.status, gate::ConfigFileStatus::notFound);

  // Search and parser together: another spelling of the name, CR LF line ends and a closing 0x1A.
  // The backslashes are doubled for the literal only; the file holds single ones, and the path is
  // kept as written.
  tree.addFile("etc/ZANDREL.CFG", "mail C:\\FD\\MAIL\r\naka 2:5/7\r\n\x1a");
  const gate::ConfigRead read = gate::readConfig(tree.search({std::nullopt, "seadog"}));
  // Stops the test here on failure, since the checks below would then compare a configuration that
  // was not read from this file.
  ASSERT_EQ(read.file.status, gate::ConfigFileStatus::found);
  EXPECT_EQ(read.file.path, tree.path("etc/ZANDREL.CFG").string());
  EXPECT_EQ(read.config.messageDirectory, "C:\\FD\\MAIL");
  EXPECT_EQ(read.config.akaList, (gate::AkaList{{2, 5, 7, 0, std::nullopt}}));
}

}  // namespace
