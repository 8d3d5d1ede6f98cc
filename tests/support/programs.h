// The built programs run as a sysop's script would run them. Suites that
// link this run zandrel and vossek; the library's own tests do not.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatecommon/run/program_texts.h"

namespace testsupport {

// The program to run for "zandrel" or "vossek": the path in ZANDREL_BIN or
// VOSSEK_BIN when that is set and not empty, so that the suites can test an
// installed build; else the program of this build tree.
std::string programPath(std::string_view program);

// A system-wide configuration file that the programs under test may find,
// whatever the environment says: the one of this build's configuration
// directory, or /etc/zandrel.cfg, where an installed package looks (see
// ZANDREL_BIN). Tests that need no configuration anywhere skip when one is
// there. std::nullopt when there is none.
std::optional<std::string> systemConfigFilePresent();

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::string binary;
  std::vector<std::string> args;
  std::filesystem::path workingDirectory = ".";
  // The environment of the run, and nothing else: ZANDREL, SEADOG and
  // BINKLEY never leak in from the machine the tests run on.
  std::map<std::string, std::string> environment;
  int timeoutSeconds = 30;
  // Standard output written to this file instead of being captured (such
  // as /dev/full); or, with stdoutBrokenPipe, into a pipe whose reading end
  // is closed, as when a reader such as head has gone.
  std::optional<std::filesystem::path> stdoutTo = std::nullopt;
  bool stdoutBrokenPipe = false;
  // With stdoutTo: standard error written to the same file, as a terminal
  // or "2>&1" shows both, for the order of the lines of the two.
  bool stderrWithStdout = false;
  // For root only: the run is made as this user, as a sysop's job running
  // under another account would be.
  struct User {
    uid_t uid;
    gid_t gid;
  };
  std::optional<User> user = std::nullopt;
  // The run's file-size limit (RLIMIT_FSIZE, as ulimit -f or a unit's
  // LimitFSIZE sets it), in bytes; SIGXFSZ is left at its default for the
  // program, as a shell or systemd starts it.
  std::optional<rlim_t> fileSizeLimit = std::nullopt;
};

// Who a run is made as so that file permissions count: the user nobody
// when the tests run as root, who may write anything; std::nullopt (the
// user running the tests) otherwise, and when there is no user nobody.
std::optional<ProgramRun::User> userBoundByPermissions();
bool permissionsCount();  // for the run made as that user

ProgramResult runProgram(const ProgramRun& run);

// The lock directory the runs of this test process use unless their
// environment names one (ZANDREL_LOCKDIR): one per user they are made as.
std::string lockDirectoryFor(std::optional<ProgramRun::User> user);

// The first line each program writes on standard error, and on standard
// output for --version; the release in it is the programs' own.
inline constexpr auto zandrelBannerText =
    gate::joinLiterals("Zandrel; v.", gate::version, ", Internet Message Header ReMapper\n");
inline constexpr auto vossekBannerText =
    gate::joinLiterals("Vossek v.", gate::version, "; Newsgroup Reply Remapper;\n");
inline constexpr std::string_view zandrelBanner{zandrelBannerText.data(), zandrelBannerText.size() - 1};
inline constexpr std::string_view vossekBanner{vossekBannerText.data(), vossekBannerText.size() - 1};

// What --help writes after the usage text: every long option, a line or
// two on each.
inline constexpr std::string_view zandrelLongOptions =
    "long options:\n"
    "       --check           reads the configuration and the netmail\n"
    "                         directory as a run would and reports; writes\n"
    "                         nothing\n"
    "       --dry-run         shows what a run would remap; writes no\n"
    "                         message and no log\n"
    "       --quiet           writes only what names a problem\n"
    "       --wait SECONDS    waits at most this long for another run on\n"
    "                         the directory (300; 0: does not wait)\n"
    "       --config FILE     reads this configuration file, no other\n"
    "       --help            shows this text\n"
    "       --version         shows the release\n";
inline constexpr std::string_view vossekLongOptions =
    "long options:\n"
    "       --check           reads the configuration and the area as a\n"
    "                         run would and reports; writes nothing\n"
    "       --dry-run         shows what a run would change; writes no\n"
    "                         message\n"
    "       --quiet           writes only what names a problem\n"
    "       --wait SECONDS    waits at most this long for another run on\n"
    "                         the area (300; 0: does not wait)\n"
    "       --config FILE     reads this configuration file, no other\n"
    "       --help            shows this text\n"
    "       --version         shows the release\n";

// "hh:mm m/d" of a time in UTC, as zandrel's Via line stamps it (the suites
// run it with TZ=UTC).
std::string viaStampAt(std::time_t time);

// What follows the banner on standard error: its first line, `bannerLine`,
// which is fixed, and the authorship line, whose wording is ours, so that
// only its presence counts. A failure of the test when either is missing.
std::string afterBanner(const std::string& err, std::string_view bannerLine);

// Starts the program in its working directory with standard input from
// /dev/null and standard output and error on the descriptors given, with
// SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ at their default actions
// and no signal blocked, whatever this process has. With `traced`, it is this
// process's tracee and stops at its exec. The process id, or -1 when there
// is none.
pid_t startProgram(const ProgramRun& run, int outFd, int errFd, bool traced);

// Waits for the program to end, at most `timeoutSeconds` (then it is
// killed). Its exit status, or -1 when it did not exit normally.
int waitForExit(pid_t pid, int timeoutSeconds);

// A program running beside the test: its standard output goes to a file,
// its standard error through a pipe that the test reads while it runs.
class BackgroundRun {
 public:
  BackgroundRun(const ProgramRun& run, const std::filesystem::path& out);
  // A program still running is killed.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads standard error until what came holds `text`, `times` times in
  // all; false when the program closes it first or the run's timeout passes.
  bool waitForError(std::string_view text, std::size_t times = 1);
  void signal(int number);
  // What standard error has brought so far.
  const std::string& errorSoFar() const { return err_; }
  // Reads standard error to its end and waits for the program: its exit
  // status, standard output and standard error.
  ProgramResult finish();

 private:
  // Reads until standard error holds `text` `times` times, or (empty) to
  // its end.
  bool readError(std::string_view text, std::size_t times);

  pid_t pid_ = -1;
  int errFd_ = -1;
  int timeoutSeconds_;
  std::filesystem::path out_;
  std::string err_;
};

}  // namespace testsupport
