// The package's systemd units: a run leaves its standard error in the
// journal under the program's name and throws standard output away, and it
// runs quiet, so that a line in the journal is a problem to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

const fs::path debianDir = fs::path(ZANDREL_SOURCE_DIR) / "debian";

struct Unit {
  const char* program;
  const char* file;       // in debian/
  const char* installed;  // the name dh_installsystemd gives it
};
const Unit services[] = {{"zandrel", "zandrel.service", "zandrel.service"},
                         {"vossek", "zandrel@.vossek.service", "vossek@.service"}};

// The settings of the unit's [Service] section, each key with its values in
// order.
std::map<std::string, std::vector<std::string>> serviceSettings(const std::string& text) {
  std::map<std::string, std::vector<std::string>> settings;
  std::istringstream lines(text);
  bool inService = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) inService = line == "[Service]";
    const std::size_t equals = line.find('=');
    if (!inService || line.starts_with("#") || equals == std::string::npos) continue;
    settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return settings;
}

TEST(SystemdUnits, StandardErrorGoesToTheJournalUnderTheProgramsNameAndTheRunIsQuiet) {
  for (const Unit& unit : services) {
    SCOPED_TRACE(unit.file);
    auto settings = serviceSettings(readFile(debianDir / unit.file));
    using Values = std::vector<std::string>;
    EXPECT_EQ(settings["StandardOutput"], Values{"null"});
    EXPECT_EQ(settings["StandardError"], Values{"journal"});
    EXPECT_EQ(settings["SyslogIdentifier"], Values{unit.program});
    ASSERT_EQ(settings["ExecStart"].size(), 1u);
    EXPECT_TRUE(settings["ExecStart"][0].starts_with("/usr/bin/" + std::string(unit.program) + " --quiet"))
        << settings["ExecStart"][0];
  }
}

std::string systemdAnalyze() {
  for (const char* path : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// systemd itself reads the units without a complaint, with the programs of
// this build standing where the package puts them.
TEST(SystemdUnits, SystemdAnalyzeVerifiesThem) {
  const std::string analyze = systemdAnalyze();
  if (analyze.empty()) GTEST_SKIP() << "no systemd-analyze (apt-get install systemd) to verify the units with";
  // Its verify sets up a manager that needs /run/systemd: a running
  // systemd makes it at boot; where none runs (a container, a build
  // chroot) only root can make it.
  if (geteuid() != 0 && access("/run/systemd", F_OK) != 0)
    GTEST_SKIP() << "no /run/systemd (systemd is not running here), which systemd-analyze verify needs and only "
                    "root can make";
  const testsupport::ScratchDir dir;
  for (const Unit& unit : services) {
    std::string text = readFile(debianDir / unit.file);
    const std::string installedPath = "/usr/bin/" + std::string(unit.program);
    const std::size_t at = text.find("ExecStart=" + installedPath);
    ASSERT_NE(at, std::string::npos) << unit.file;
    text.replace(at + 10, installedPath.size(), testsupport::programPath(unit.program));
    testsupport::writeFile(dir / unit.installed, text);
  }
  fs::copy_file(debianDir / "zandrel.timer", dir / "zandrel.timer");
  fs::copy_file(debianDir / "zandrel@.vossek.timer", dir / "vossek@.timer");
  const testsupport::ProgramResult result = testsupport::runProgram(
      {.binary = analyze,
       .args = {"verify", "--man=no", "zandrel.service", "zandrel.timer",
                "vossek@var-spool-ftn-news-comp.os.linux.service", "vossek@var-spool-ftn-news-comp.os.linux.timer"},
       .workingDirectory = dir.path(),
       .environment = {{"PATH", "/usr/bin:/bin"}},
       .timeoutSeconds = 60});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "") << "systemd-analyze verify complained";
}

}  // namespace
