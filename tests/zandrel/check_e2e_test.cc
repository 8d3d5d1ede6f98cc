// zandrel --check run end to end: what it reports of the configuration, the
// netmail directory and the log, its exit status, and that it leaves every
// file as it was and creates none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Fixes the banner to zandrel's, so that what remains is the text --check itself writes to
// standard error.
std::string afterBanner(const std::string& err) { return testsupport::afterBanner(err, testsupport::zandrelBanner); }

// The lines of a report from the one that begins with `heading` up to the
// next heading (a line that does not begin with blanks).
std::string section(const std::string& report, std::string_view heading) {
  // The newline in front ties the heading to the start of a line, so the same words inside a line
  // are not taken for it.
  std::string marker = "\n";
  marker += heading;
  std::size_t start = report.find(marker);
  // The report's first line has no newline before it and needs this case of its own. Otherwise the
  // position found is that of the newline, and one step on is the heading. A missing heading gives
  // a text that names it, which a test can also expect: the "no ifmail" case below does.
  if (report.starts_with(heading))
    start = 0;
  else if (start == std::string::npos)
    return "<no section " + std::string(heading) + ">";
  else
    ++start;
  // Moves the end on from line to line while the next one begins with two blanks. On the last line
  // end + 1 equals the report's length, which compare accepts as an empty rest, so the loop ends
  // there.
  std::size_t end = report.find('\n', start);
  while (end != std::string::npos && report.compare(end + 1, 2, "  ") == 0) end = report.find('\n', end + 1);
  // Includes the final newline, so an expected section ends in one too. Without any newline the
  // rest of the report is returned.
  return report.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// A configuration without problems. It leaves out maxsize, so the report shows 16384, and spells
// the domain in mixed case, which the report shows in lower case. The second address has a point
// and no domain.
const std::string goodConfig =
    "; test gateway\r\n"
    "uname mygate\r\n"
    "mail netmail\r\n"
    "log remap.log\r\n"
    "gatename Gateway\r\n"
    "aka 2:250/12@FidoNet\r\n"
    "aka 2:251/99.3\r\n";

// Mode bits are part of the picture, so --check may not alter permissions either.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  return testsupport::everythingUnder(root, testsupport::Modes::shown);
}

// zandrel --check in the directory; every file there must be left as it was.
testsupport::ProgramResult runCheck(const fs::path& directory, std::map<std::string, std::string> environment = {},
                                    bool unprivileged = false) {
  // Taken before the run and compared after it. The caller must therefore have put every file in
  // place, since the comparison covers the whole directory.
  const auto before = snapshot(directory);
  // Not the ifmail configuration of the machine the tests run on.
  environment.try_emplace("ZANDREL_IFMAIL_CONFIG", "");
  testsupport::ProgramResult result =
      testsupport::runProgram({.binary = testsupport::programPath("zandrel"),
                               .args = {"--check"},
                               .workingDirectory = directory,
                               .environment = std::move(environment),
                               .user = unprivileged ? testsupport::userBoundByPermissions() : std::nullopt});
  // An EXPECT, so the result is still returned and the caller's checks on status and output run as
  // well.
  EXPECT_EQ(snapshot(directory), before) << "--check changed or created a file";
  return result;
}

// A gateway directory with netmail/, open to a run made as another user.
class ZandrelCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(root(), fs::perms::all);
    fs::create_directory(root() / "netmail");
  }
  const fs::path& root() const { return scratch_.path(); }
  // Passes no environment, so runCheck adds its empty ZANDREL_IFMAIL_CONFIG and no ifmail section
  // appears in the report.
  testsupport::ProgramResult check(bool unprivileged = false) const { return runCheck(root(), {}, unprivileged); }

 private:
  testsupport::ScratchDir scratch_;
};

TEST_F(ZandrelCheck, AGoodConfigurationIsReportedInFullWithStatus0) {
  writeFile(root() / "zandrel.cfg", goodConfig);
  // An existing log, so that the report has a regular file to judge. That its contents stay is
  // checked by the snapshots in runCheck.
  writeFile(root() / "remap.log", "an earlier run\n");
  // 190 bytes of header and 10 of text. The second file has its extension in lower case and must
  // be counted too.
  writeFile(root() / "netmail" / "1.MSG", std::string(200, 'm'));
  writeFile(root() / "netmail" / "2.msg", std::string(200, 'm'));
  const testsupport::ProgramResult r = check();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Configuration file: ./zandrel.cfg (in the current directory)\n"
            "Settings:\n"
            "  mail      netmail\n"
            "  log       remap.log\n"
            "  uname     mygate\n"
            "  gatename  Gateway\n"
            "  maxsize   16384\n"
            "  files     (empty)\n"
            "  aka       2:250/12.0@fidonet (primary)\n"
            "  aka       2:251/99.3 (no domain)\n"
            "Lines not taken as written:\n"
            "  none\n"
            "Netmail directory: netmail\n"
            "  can be listed: 2 messages\n"
            "  every message a rule would change can be rewritten\n"
            "Log: remap.log\n"
            "  a regular file that can be appended to\n"
            "No problems found.\n");
  // Without problems nothing follows the banner; the closing count goes to standard error just
  // when there are some.
  EXPECT_EQ(afterBanner(r.err), "");
}

TEST_F(ZandrelCheck, NamesTheCandidatesPassedOverAndWhatTheDirectoryHolds) {
  // A candidate that exists but is no regular file: it must be passed over with that reason, and
  // the search must go on to the next one.
  fs::create_directories(root() / "seadog" / "zandrel.cfg");  // a directory of that name
  fs::create_directory(root() / "binkley");
  // Found under the upper-case name after the lower-case one was tried in the same directory.
  // maxsize 300 is the limit that the sizes below are chosen for.
  writeFile(root() / "binkley" / "ZANDREL.CFG", goodConfig + "maxsize 300\n");
  fs::create_directory(root() / "work");
  // The mail key says "netmail", which is relative to the working directory and not to the
  // configuration's. The link leads from work/ to the real directory; its target is relative to
  // the place of the link.
  fs::create_directory_symlink("../netmail", root() / "work" / "netmail");
  // Less the header of 190 bytes, the four files hold 10, 0, 301 and 10 bytes of text. The second
  // is thus without text, and the third is one byte over maxsize 300.
  writeFile(root() / "netmail" / "1.MSG", std::string(200, 'm'));
  writeFile(root() / "netmail" / "2.MSG", std::string(190, 'm'));
  writeFile(root() / "netmail" / "3.MSG", std::string(491, 'm'));
  writeFile(root() / "netmail" / "4.MSG", std::string(200, 'm'));
  // No write permission for anyone. The file still counts among the four messages and is not
  // reported as a problem.
  fs::permissions(root() / "netmail" / "4.MSG", fs::perms::owner_read | fs::perms::others_read);

  const std::string r0 = root().string();
  // Called directly, because the run starts in work/ and not in root(). SEADOG ends in a slash and
  // BINKLEY doesn't; the paths in the report must have a single slash either way.
  const testsupport::ProgramResult r =
      testsupport::runProgram({.binary = testsupport::programPath("zandrel"),
                               .args = {"--check"},
                               .workingDirectory = root() / "work",
                               .environment = {{"SEADOG", r0 + "/seadog/"},
                                               {"BINKLEY", r0 + "/binkley"},
                                               {"ZANDREL_IFMAIL_CONFIG", ""}}});
  // Candidates and messages passed over are information, not problems, so the status stays 0.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(section(r.out, "Configuration file:"),
            "Configuration file: " + r0 +
                "/binkley/ZANDREL.CFG (in the directory BINKLEY names)\n"
                "  passed over: ./zandrel.cfg (in the current directory): no such file\n"
                "  passed over: " +
                r0 +
                "/seadog/zandrel.cfg (in the directory SEADOG names): not a regular file\n"
                "  passed over: " +
                r0 + "/binkley/zandrel.cfg (in the directory BINKLEY names): no such file\n");
  EXPECT_EQ(section(r.out, "Netmail directory:"),
            "Netmail directory: netmail\n"
            "  can be listed: 4 messages\n"
            "  1 without text: passed over\n"
            "  1 with more text than maxsize, which no rule would take: passed over\n"
            "  every message a rule would change can be rewritten\n");
}

TEST_F(ZandrelCheck, EachKindOfLineNotTakenAsWrittenIsNamedWithItsNumber) {
  writeFile(root() / "zandrel.cfg",
            "; typed in a hurry\r\n"    // 1
            "mail netmail\r\n"          // 2
            "akas 2:250/12\r\n"         // 3
            "gatname Gateway\r\n"       // 4
            "\r\n"                      // 5
            "uname\r\n"                 // 6
            "log \r\n"                  // 7
            "maxsize 32k\r\n"           // 8
            "aka 2:250\r\n"             // 9
            "aka fidonet.org\r\n"       // 10
            "aka 2:250/12@fidonet\r\n"  // 11
            "aka\r\n");                 // 12
  // The trailing numbers above are the line numbers the report must give. The comment, the blank
  // line and the two good lines must be counted in them without being reported.
  const testsupport::ProgramResult r = check();
  EXPECT_EQ(r.status, 2);
  // Shows what becomes of each bad line. "uname" alone is ignored, but "log" with a blank behind
  // it sets the log empty. Of 32k the leading number 32 is used. In "aka 2:250" the 250 is the
  // node and the net is 0, and fidonet.org yields the address 1:0/0.0.
  EXPECT_EQ(section(r.out, "Lines not taken as written:"),
            "Lines not taken as written:\n"
            "  problem: line 3: unknown keyword akas; the line is ignored\n"
            "  problem: line 4: unknown keyword gatname; the line is ignored\n"
            "  problem: line 6: uname without a value; the line is ignored\n"
            "  problem: line 7: log without a value; log is set empty\n"
            "  problem: line 8: maxsize 32k is not a number of bytes; 32 is used\n"
            "  problem: line 9: aka 2:250 is not an address of the form zone:net/node.point@domain; "
            "2:0/250.0 is added\n"
            "  problem: line 10: aka fidonet.org is not an address of the form zone:net/node.point@domain; "
            "1:0/0.0 is added\n"
            "  problem: line 12: aka without a value; the line is ignored\n");
  // "aka 2:250" is a node in zone 2 (most likely a net without its node):
  // named, and still added as the file format has it.
  EXPECT_NE(r.out.find("  aka       2:0/250.0 (primary, no domain)\n"), std::string::npos) << r.out;
  EXPECT_EQ(section(r.out, "Log:"), "Log: (empty)\n  problem: the log key names no file; no log is kept\n");
  // Eight lines above and the empty log make nine.
  EXPECT_TRUE(r.out.ends_with("\n9 problems found.\n")) << r.out;
  EXPECT_EQ(afterBanner(r.err), "zandrel: --check found 9 problems\n");
}

// Mail to the gateway that a tosser wrote as received mail to this system
// (Sent, not Local): no rule takes it, so it would stay unseen.
TEST_F(ZandrelCheck, NamesMailToTheGatewayThatTheTosserLeftAsReceived) {
  namespace bit = gate::attribute;
  writeFile(root() / "zandrel.cfg", goodConfig);
  // A Via line as this gateway writes it, with its own name and address. It marks the sixth
  // message as one that has been through here already, so that one must not be reported.
  const std::string ourVia = testsupport::zandrelVia + " mygate 2:250/12 09:05 3/7\r\n";
  // Fields go by position: from, to, origin net and node, destination net and node, attribute. The
  // first four are problems and the other five each differ in one respect that makes them
  // harmless. putMessages numbers the files from 1 in this order, which gives the names in the
  // report.
  testsupport::putMessages(
      root() / "netmail",
      {
          {{"Point", "joe@example.com", 250, 12, 250, 12, bit::sent | 0x0001}, "Hi\r\n"},          // 1: left
          {{"Down", "Uucp", 250, 30, 251, 99, bit::sent}, "To: ann@example.org\r\n\r\nHi\r\n"},    // 2: left
          {{"Down", "gATEWAY", 250, 30, 250, 12, bit::sent}, "Hi\r\n"},                            // 3: left
          {{"Down", "host!jo", 250, 30, 250, 12, bit::sent}, "Hi\r\n"},                            // 4: left
          {{"Mara", "joe@example.com", 250, 12, 250, 12, bit::sent | bit::local}, "Hi\r\n"},       // written here
          {{"Down", "Gateway", 250, 30, 250, 12, bit::sent}, "To: joe@example.com\r\n" + ourVia},  // readdressed
          {{"Down", "joe@example.com", 250, 30, 250, 12, 0}, "Hi\r\n"},                            // a run takes it
          {{"Down", "joe@example.com", 250, 30, 250, 31, bit::sent}, "Hi\r\n"},                    // not to us
          {{"Down", "Mara", 250, 30, 250, 12, bit::sent}, "Hi\r\n"},                               // a local user
      });
  const testsupport::ProgramResult r = check();
  EXPECT_EQ(r.status, 2);
  const std::string tail =
      " was tossed as received mail and will not reach the gateway; see 'Running beside "
      "crashmail' in the guide\n";
  // The second message is to "Uucp" at our other address, 251/99, and is reported under the
  // address from its To: line. The third shows that the gate name matches in any case. The one
  // message a run would rewrite is the seventh, which lacks the sent bit.
  EXPECT_EQ(section(r.out, "Netmail directory:"),
            "Netmail directory: netmail\n"
            "  can be listed: 9 messages\n"
            "  problem: netmail/1.MSG: mail to joe@example.com" +
                tail + "  problem: netmail/2.MSG: mail to ann@example.org" + tail +
                "  problem: netmail/3.MSG: mail to gATEWAY" + tail + "  problem: netmail/4.MSG: mail to host!jo" +
                tail +
                "  1 message a run would rewrite\n"
                "  every message a rule would change can be rewritten\n");
  EXPECT_TRUE(r.out.ends_with("\n4 problems found.\n")) << r.out;
}

// ifmail's gateway takes mail for its magicname; zandrel must readdress to
// that name.
TEST_F(ZandrelCheck, ComparesTheGateNameWithTheMagicnameOfIfmail) {
  // One ifmail configuration and what the report must make of it; the zandrel configuration with
  // its gate name "Gateway" is the same throughout.
  struct Case {
    const char* what;
    std::string ifmailConfig;  // empty: no such file
    std::string expectedSection;
    int status;
  };
  const std::string heading = "ifmail configuration: ifmail.conf\n";
  // The names are compared without regard to case, a comment behind the value is dropped, and the
  // last magicname line wins. Only a differing name is a problem: no magicname leaves the status
  // at 0, and without the file there is no section at all.
  const std::vector<Case> cases = {
      {"the same name in another case", "# gateway\nMagicName gateway\n",
       heading + "  magicname gateway: the gate name\n", 0},
      {"another name", "myfqdn x.example\nmagicname  UUCP  # ours\naddress 2:250/12\n",
       heading + "  problem: gatename Gateway is not ifmail's magicname UUCP: the gateway does not take mail "
                 "readdressed to Gateway as its own; set gatename UUCP\n",
       2},
      {"the last line counts", "magicname UUCP\nmagicname Gateway\n", heading + "  magicname Gateway: the gate name\n",
       0},
      {"no magicname", "myfqdn x.example\n", heading + "  no magicname line; the gate name is not compared with it\n",
       0},
      {"no ifmail", "", "<no section ifmail configuration:>", 0},
  };
  writeFile(root() / "zandrel.cfg", goodConfig);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, so that "no ifmail" really runs without the file. Removing
    // a file that isn't there is no error, which the first round needs.
    fs::remove(root() / "ifmail.conf");
    if (!c.ifmailConfig.empty()) writeFile(root() / "ifmail.conf", c.ifmailConfig);
    // The variable is set here, so the empty default in runCheck doesn't replace it. The path is
    // relative to the directory of the run.
    const testsupport::ProgramResult r = runCheck(root(), {{"ZANDREL_IFMAIL_CONFIG", "ifmail.conf"}});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(section(r.out, "ifmail configuration:"), c.expectedSection) << r.out;
  }
  // Works because the last case leaves no ifmail.conf behind. A case that writes one must not be
  // put after it.
  fs::create_directory(root() / "ifmail.conf");
  EXPECT_EQ(section(runCheck(root(), {{"ZANDREL_IFMAIL_CONFIG", "ifmail.conf"}}).out, "ifmail configuration:"),
            heading + "  cannot be read: not a regular file; the gate name is not compared with its magicname\n");
}

// A run names the mismatch too, once, every time: the local users' mail
// for the Internet would otherwise go to a name the gateway does not take.
TEST_F(ZandrelCheck, ARunNamesAGateNameOtherThanTheMagicnameOnce) {
  writeFile(root() / "zandrel.cfg", goodConfig);
  // Local mail from this system to an Internet address, which is the kind that is readdressed to
  // the gate name.
  testsupport::putMessages(root() / "netmail",
                           {{{.from = "Mara", .to = "joe@example.com", .origNet = 250, .origNode = 12,
                              .destNet = 250, .destNode = 12, .attribute = gate::attribute::local},
                             "Hi\r\n"}});
  writeFile(root() / "ifmail.conf", "magicname UUCP\n");
  for (const char* magic : {"magicname UUCP\n", "magicname gateway\n"}) {
    SCOPED_TRACE(magic);
    writeFile(root() / "ifmail.conf", magic);
    // Not through runCheck, since a real run may change files. With --quiet standard error holds
    // no banner, so it can be compared as a whole; a second copy of the warning would fail the
    // test.
    const testsupport::ProgramResult r =
        testsupport::runProgram({.binary = testsupport::programPath("zandrel"),
                                 .args = {"--quiet"},
                                 .workingDirectory = root(),
                                 .environment = {{"ZANDREL_IFMAIL_CONFIG", "ifmail.conf"}}});
    EXPECT_EQ(r.status, 0);
    // The expected text depends on the round: UUCP differs from the configured "Gateway" and is
    // named, while "gateway" differs just in case and gives silence. The status is 0 in both.
    EXPECT_EQ(r.err, std::string_view(magic).find("UUCP") != std::string_view::npos
                         ? "zandrel: gatename Gateway is not ifmail's magicname UUCP: the gateway does not take mail "
                           "readdressed to Gateway as its own; set gatename UUCP\n"
                         : "");
  }
}

// Uses no fixture, because every case needs a directory of its own that earlier cases have not
// touched.
TEST(ZandrelCheckProblems, ADirectoryOrLogThatCannotBeUsedIsAProblem) {
  struct Case {
    const char* what;
    std::string config;
    // Runs after the configuration and an empty netmail directory are in place, and adds what the
    // case needs on top.
    std::function<void(const fs::path& root)> prepare;
    std::string expectedSection;  // the section of the report that tells
    // Set for the cases that rest on permissions, which don't bind root. With the default, the
    // other cases can leave it out.
    bool unprivileged = false;
  };
  const std::vector<Case> cases = {
      {"no mail key", "aka 2:250/12\n", [](const fs::path&) {},
       "Netmail directory:\n  problem: no mail key names it; a run stops with status 3\n"},
      {"a missing netmail directory", "mail nowhere\naka 2:250/12\n", [](const fs::path&) {},
       "Netmail directory: nowhere\n  problem: cannot read directory nowhere: No such file or directory; a run stops "
       "with status 3\n"},
      {"a file named as the netmail directory", "mail plain\naka 2:250/12\n",
       [](const fs::path& root) { writeFile(root / "plain", "x"); },
       "Netmail directory: plain\n  problem: cannot read directory plain: Not a directory; a run stops with status "
       "3\n"},
      {"messages a rule would change that this user may not write", "mail netmail\naka 2:250/12\n",
       [](const fs::path& root) {
         // Inbound mail for 2:250/12, the address in this case's configuration, with a From: line,
         // so that a rule would change both messages. Each must be named as a problem.
         testsupport::putMessages(root / "netmail", {{testsupport::inboundFromGateway, "From: a@b.c\r\n"},
                                                     {testsupport::inboundFromGateway, "From: a@b.c\r\n"}});
         for (const char* name : {"1.MSG", "2.MSG"}) {
           // Write permission for the group only: not read-only, yet not ours to write.
           fs::permissions(root / "netmail" / name, fs::perms::owner_read | fs::perms::group_read |
                                                        fs::perms::group_write | fs::perms::others_read);
         }
         // Nor is this one, which no rule takes: a run passes it over.
         writeFile(root / "netmail" / "3.MSG", std::string(200, 'm'));
         // Counted among the three messages, but no problem line is expected for it.
         fs::permissions(root / "netmail" / "3.MSG", fs::perms::owner_read | fs::perms::others_read);
       },
       "Netmail directory: netmail\n"
       "  can be listed: 3 messages\n"
       "  problem: cannot write netmail/1.MSG: Permission denied\n"
       "  problem: cannot write netmail/2.MSG: Permission denied\n",
       true},
      {"a log that is a symbolic link", "mail netmail\naka 2:250/12\nlog remap.log\n",
       [](const fs::path& root) {
         // The target exists and is an ordinary file, so the link itself is the sole reason to
         // refuse the log.
         writeFile(root / "elsewhere.log", "");
         fs::create_symlink("elsewhere.log", root / "remap.log");
       },
       "Log: remap.log\n"
       "  a symbolic link; the log is never written through one\n"
       "  problem: cannot open log remap.log: not a regular file\n"},
      {"a log that is a directory", "mail netmail\naka 2:250/12\nlog logs\n",
       [](const fs::path& root) { fs::create_directory(root / "logs"); },
       "Log: logs\n  problem: cannot open log logs: not a regular file\n"},
      {"a log in a directory that is not there", "mail netmail\naka 2:250/12\nlog fido/zandrel.log\n",
       [](const fs::path&) {},
       "Log: fido/zandrel.log\n"
       "  missing, and fido takes no new file from this user\n"
       "  problem: cannot open log fido/zandrel.log: No such file or directory\n"},
      {"a log this user may not write", "mail netmail\naka 2:250/12\nlog remap.log\n",
       [](const fs::path& root) {
         writeFile(root / "remap.log", "an earlier run\n");
         // As with the messages above, the group may write, so the file isn't marked read-only; it
         // is this user who lacks the permission.
         fs::permissions(root / "remap.log", fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write |
                                                 fs::perms::others_read);
       },
       "Log: remap.log\n  problem: cannot open log remap.log: Permission denied\n", true},
      {"a missing log in a directory this user may not write", "mail netmail\naka 2:250/12\nlog logs/remap.log\n",
       [](const fs::path& root) {
         fs::create_directory(root / "logs");
         // Others may list and enter the directory but not create anything in it. The log's
         // absence can be seen, and the reason is "Permission denied" instead of a missing
         // directory.
         fs::permissions(root / "logs", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
       },
       "Log: logs/remap.log\n"
       "  missing, and logs takes no new file from this user\n"
       "  problem: cannot open log logs/remap.log: Permission denied\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves out just this case, so the rest are still tested where permissions can't be.
    if (c.unprivileged && !testsupport::permissionsCount()) continue;  // see the end
    const testsupport::ScratchDir scratch;
    // Lets the other user, whom an unprivileged run is made as, reach the files; this must come
    // before the run.
    fs::permissions(scratch.path(), fs::perms::all);
    // Made for every case, even those whose mail key names something else, so that the log cases
    // have a good netmail directory and report no second problem.
    fs::create_directory(scratch / "netmail");
    writeFile(scratch / "zandrel.cfg", c.config);
    c.prepare(scratch.path());
    const testsupport::ProgramResult r = runCheck(scratch.path(), {}, c.unprivileged);
    EXPECT_EQ(r.status, 2);
    // The heading is the expected text up to its first colon: "Log: logs\n..." gives "Log:".
    // section() then finds the part whatever name follows.
    const std::string heading = c.expectedSection.substr(0, c.expectedSection.find(':') + 1);
    EXPECT_EQ(section(r.out, heading), c.expectedSection) << r.out;
    // Nothing else is wrong.
    int problems = 0;
    // Each "problem:" in the expected section counts once; ++at steps past the match so that it
    // isn't found again. The case with two unwritable messages gives 2, and so "2 problems".
    for (std::size_t at = 0; (at = c.expectedSection.find("problem:", at)) != std::string::npos; ++at) ++problems;
    const std::string counted = std::to_string(problems) + (problems == 1 ? " problem" : " problems");
    // The total must equal the problems of this one section, so a problem reported anywhere else
    // fails the case. The newline in front keeps "12 problems" from passing for "2 problems".
    EXPECT_TRUE(r.out.ends_with("\n" + counted + " found.\n")) << r.out;
    EXPECT_EQ(afterBanner(r.err), "zandrel: --check found " + counted + "\n");
  }
  // Comes after the loop, so the cases that need no permissions have run by now; the test then
  // shows as skipped instead of passing with a gap.
  if (!testsupport::permissionsCount()) GTEST_SKIP() << "root, and no user nobody to run as: permissions untested";
}

TEST(ZandrelCheckStart, WithoutAConfigurationItListsTheSearchAndEndsWith255) {
  // With a system-wide configuration the search would succeed and there would be no list to
  // compare.
  if (const auto file = testsupport::systemConfigFilePresent()) GTEST_SKIP() << *file << " exists";
  const testsupport::ScratchDir dir;
  // Used without a slash for SEADOG and with one for BINKLEY; both lines of the report must show
  // the path with a single slash.
  const std::string d = dir.path().string();
  // The option in upper case, with an empty directory to run in and for both variables to name, so
  // that every candidate fails as "no such file".
  const testsupport::ProgramResult r = testsupport::runProgram({.binary = testsupport::programPath("zandrel"),
                                                                .args = {"--CHECK"},
                                                                .workingDirectory = dir.path(),
                                                                .environment = {{"SEADOG", d}, {"BINKLEY", d + "/"}}});
  EXPECT_EQ(r.status, 255);
  // The system directory is the last candidate although both variables are
  // set. Where it is depends on the build (an installed package's is /etc).
  const std::string before =
      "Configuration file: none found\n"
      "  passed over: ./zandrel.cfg (in the current directory): no such file\n"
      "  passed over: " +
      d +
      "/zandrel.cfg (in the directory SEADOG names): no such file\n"
      "  passed over: " +
      d + "/zandrel.cfg (in the directory BINKLEY names): no such file\n";
  const std::string last = "/zandrel.cfg (in the system configuration directory): no such file\n";
  EXPECT_TRUE(r.out.starts_with(before)) << r.out;
  EXPECT_TRUE(r.out.ends_with(last)) << r.out;
  // Between the fixed start and the fixed end there must be something, namely the directory's
  // path. The first newline after the start must also be the report's last character, which proves
  // that exactly one more line follows.
  EXPECT_TRUE(r.out.size() > before.size() + last.size() &&
              r.out.substr(before.size()).starts_with("  passed over: /") &&
              r.out.find('\n', before.size()) == r.out.size() - 1)
      << "not one more line, naming an absolute path: " << r.out;
  // The same message and status as for a run without a configuration; no count of problems is
  // added.
  EXPECT_EQ(afterBanner(r.err), "Cannot find Zandrel.CFG, exiting...\n");
}

}  // namespace
