// The mail-processing scripts of the sysop guide and of the README, run as
// they are printed there over a spool in a scratch directory, with
// stand-ins for the tosser and the gateway. One step that fails (zandrel,
// or one area that a spool user can make fail) is named, with control
// bytes of an area's name shown as '?', every other step still runs, and
// the script ends with the worst status of its steps. The failures are
// those of permissions, so where the tests run as root the script runs as
// nobody, as the package's scripts run as ftn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

using testsupport::replaceAll;

// The commands the scripts leave to the sysop's system.
const std::vector<std::string> standIns = {"gateway-in", "tosser", "gateway-out", "gateway"};

// A gateway system in a scratch directory, laid out as the scripts expect
// /var/spool/ftn: netmail/ and news/<area>/, the configuration beside it.
class MailSystem {
 public:
  MailSystem() {
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(spool() / "netmail");
    fs::create_directories(spool() / "news");
    fs::create_directory(bin());
    for (const std::string& name : standIns)
      writeFile(bin() / name, "#!/bin/sh\necho " + name + " >>" + steps().string() + "\n");
    for (const std::string& name : standIns) fs::permissions(bin() / name, fs::perms::owner_all);
    // Copies, which the user the script runs as can reach wherever the
    // build tree is.
    for (const char* program : {"zandrel", "vossek"}) fs::copy_file(testsupport::programPath(program), bin() / program);
    setNetmail(spool() / "netmail");
    // Mail to an Internet address, which zandrel readdresses.
    writeFile(spool() / "netmail" / "1.msg",
              testsupport::messageFileBytes(testsupport::makeHeader({.from = "Some One",
                                                                     .to = "jo@example.org",
                                                                     .origNet = 250,
                                                                     .origNode = 3,
                                                                     .destNet = 250,
                                                                     .destNode = 12}),
                                            "Hello\r\n"));
  }
  ~MailSystem() {
    // A directory made unreadable for the test is made removable again.
    for (const fs::path& area : unlistable_) ::chmod(area.c_str(), 0755);
  }

  fs::path spool() const { return scratch_ / "ftn"; }
  fs::path config() const { return scratch_ / "zandrel.cfg"; }
  fs::path bin() const { return scratch_ / "bin"; }
  fs::path steps() const { return scratch_ / "steps"; }

  void setNetmail(const fs::path& directory) const {
    writeFile(config(), "uname gate\naka 2:250/12\nmail " + directory.string() + "\nlog " +
                            (scratch_ / "zandrel.log").string() + "\n");
  }

  // An area with an article the gateway posted, which vossek remaps.
  fs::path addArea(const std::string& name) const {
    const fs::path area = spool() / "news" / name;
    fs::create_directory(area);
    writeFile(area / "1.msg", testsupport::messageFileBytes(testsupport::makeHeader(testsupport::inboundFromGateway),
                                                            "From: writer@example.org\r\n\r\nNews\r\n"));
    return area;
  }

  // A message that cannot be read (it keeps a write bit, so it is no
  // read-only mark): the run names it and ends with 4.
  static void makeUnreadable(const fs::path& message) { ::chmod(message.c_str(), 0200); }

  // A directory that cannot be listed: the run ends with 3.
  void makeUnlistable(const fs::path& directory) {
    ::chmod(directory.c_str(), 0300);
    unlistable_.push_back(directory);
  }

  // The script as printed, pointed at this system, run as `user`, who then
  // owns everything in it.
  testsupport::ProgramResult run(std::string script, std::optional<testsupport::ProgramRun::User> user) const {
    script = replaceAll(script, "/var/spool/ftn", spool().string());
    script = replaceAll(script, "/etc/zandrel.cfg", config().string());
    for (const std::string& name : standIns) script = replaceAll(script, "\n" + name + " ...", "\n" + name);
    writeFile(scratch_ / "mailflow", script);
    if (user) {
      std::vector<fs::path> everything{scratch_.path()};
      for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) everything.push_back(entry.path());
      for (const fs::path& path : everything)
        if (::lchown(path.c_str(), user->uid, user->gid) != 0) ADD_FAILURE() << "cannot hand over " << path;
    }
    testsupport::ProgramRun run{.binary = "/bin/sh",
                                .args = {(scratch_ / "mailflow").string()},
                                .workingDirectory = spool(),
                                .environment = {{"PATH", bin().string() + ":/usr/bin:/bin"}, {"TZ", "UTC"}},
                                .timeoutSeconds = 60};
    run.user = user;
    return testsupport::runProgram(run);
  }

  std::string stepsRun() const { return fs::exists(steps()) ? readFile(steps()) : ""; }

 private:
  testsupport::ScratchDir scratch_;
  std::vector<fs::path> unlistable_;
};

// What a printed script says of a step that failed.
struct Script {
  const char* what;
  fs::path file;
  const char* start;        // the first line of its code block
  const char* standInsRun;  // the stand-ins it runs, in order
  // The line it writes for a step (the program, the area's path as shown,
  // or empty for zandrel) that ended with the status; empty when it leaves
  // the telling to the program.
  std::function<std::string(const std::string& program, const std::string& area, int status)> line;
};

std::string guideLine(const std::string& program, const std::string& area, int status) {
  std::string what;
  switch (status) {
    case 3: what = "its directory is missing or cannot be read"; break;
    case 4: what = "could not do it all; the rest was done"; break;
    case 6: what = "another run held the directory; left for the next pass"; break;
    case 255: what = "no readable zandrel.cfg"; break;
    default: what = "ended with status " + std::to_string(status);
  }
  return "mailflow: " + program + (area.empty() ? "" : " " + area) + ": " + what + "\n";
}

std::string readmeLine(const std::string& program, const std::string& area, int status) {
  if (program == "zandrel") return "";  // zandrel names its own failure
  return "vossek " + area + ": status " + std::to_string(status) + "\n";
}

const Script scripts[] = {
    {"the sysop guide's", fs::path(ZANDREL_SOURCE_DIR) / "doc" / "sysop-guide.md",
     "#!/bin/sh\n# /usr/local/sbin/mailflow: one pass", "gateway-in\ntosser\ngateway-out\n", guideLine},
    {"the README's", fs::path(ZANDREL_SOURCE_DIR) / "README.md", "export ZANDREL=", "tosser\ngateway\n", readmeLine},
};

// The area whose name a spool user chose, with an escape sequence in it,
// and how the scripts must show it.
const std::string plantedName = "b\x1b[31m";
const std::string plantedShown = "b?[31m";

TEST(MailflowScript, OneFailedStepIsNamedTheOthersRunAndTheStatusIsTheWorst) {
  if (!testsupport::permissionsCount()) GTEST_SKIP() << "no user nobody for whom permissions count";
  const std::optional<testsupport::ProgramRun::User> user = testsupport::userBoundByPermissions();
  enum class Failure { none, message, directory };
  struct Case {
    const char* what;
    Failure netmail;  // zandrel's: a message it cannot read (4) or a directory it cannot list (3)
    Failure area;     // the planted area's: the same
    int status;
  };
  const Case cases[] = {
      {"one area fails", Failure::none, Failure::message, 4},
      {"zandrel fails first, an area worse", Failure::directory, Failure::message, 4},
      {"zandrel fails worse than an area after it", Failure::message, Failure::directory, 4},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    const std::optional<std::string> text = testsupport::markdownCodeBlock(script.file, script.start);
    ASSERT_TRUE(text) << "no code block that begins with " << script.start << " in " << script.file;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      MailSystem system;
      const fs::path first = system.addArea("a");
      const fs::path planted = system.addArea(plantedName);
      const fs::path last = system.addArea("c");
      if (c.area == Failure::message) MailSystem::makeUnreadable(planted / "1.msg");
      if (c.area == Failure::directory) system.makeUnlistable(planted);
      if (c.netmail == Failure::message) MailSystem::makeUnreadable(system.spool() / "netmail" / "1.msg");
      if (c.netmail == Failure::directory) system.makeUnlistable(system.spool() / "netmail");
      const std::string firstBefore = readFile(first / "1.msg");
      const std::string lastBefore = readFile(last / "1.msg");

      const testsupport::ProgramResult result = system.run(*text, user);

      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_EQ(system.stepsRun(), script.standInsRun) << "a step was left out";
      EXPECT_NE(readFile(first / "1.msg"), firstBefore) << "the area before the failed one was not done";
      EXPECT_NE(readFile(last / "1.msg"), lastBefore) << "the area after the failed one was not done";
      const std::string areaShown = (system.spool() / "news" / plantedShown).string() + "/";
      const std::string areaLine = script.line("vossek", areaShown, c.area == Failure::message ? 4 : 3);
      EXPECT_NE(result.err.find(areaLine), std::string::npos) << "expected " << areaLine << "in\n" << result.err;
      if (c.netmail != Failure::none) {
        const std::string zandrelLine = script.line("zandrel", "", c.netmail == Failure::message ? 4 : 3);
        EXPECT_NE(result.err.find(zandrelLine), std::string::npos) << "expected " << zandrelLine << "in\n"
                                                                   << result.err;
      }
      EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "an area's name reached the error file unmasked";
    }
  }
}

// Where all is well, the script ends with 0 and writes nothing at all to
// standard error: the programs run quiet.
TEST(MailflowScript, AllWellIsStatusZero) {
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    const std::optional<std::string> text = testsupport::markdownCodeBlock(script.file, script.start);
    ASSERT_TRUE(text);
    MailSystem system;
    system.addArea("a");
    const testsupport::ProgramResult result = system.run(*text, testsupport::userBoundByPermissions());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(system.stepsRun(), script.standInsRun);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
