// benchrun: times zandrel and vossek against the raw pass (the floor) and
// the limit pass on a workload that benchgen wrote. Before every run the
// directory is restored from the pristine copy (not timed); floor, limit and
// program take turns; medians of wall time, CPU time and peak resident
// memory are printed, and the ratios.
//
//   benchrun --workload DIR --scratch DIR --rawpass BIN --limitpass BIN
//            [--zandrel BIN] [--vossek BIN] [--runs K] [--verify] [--each]
//            [--checks] [--sync none|syncfs|fdatasync]
//
// --sync is the floor's durability step at the end of a run (syncfs, as the
// programs make it, unless given); the limit pass always makes the
// programs' own (one syncfs when it wrote a message, the log's fdatasync).
// --each prints the wall time of every run besides the medians.
// --checks adds a third command to each turn, the raw pass with the room
// reservations the programs make (rawpass --checks), as a diagnostic.
// --verify checks, after the timed runs, that one more run of each changed
// exactly the files its plan names, by the planned byte counts, and printed
// the planned console and log bytes (a plan that no longer matches the
// programs would make the floor meaningless), and that the limit pass left
// every file, the console and the log with the program's bytes (the Via
// line's run stamp aside).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gatecommon/format/message_header.h"
#include "plan.h"

extern char** environ;

namespace {

struct Measurement {
  double wallMs = 0;
  double userMs = 0;
  double sysMs = 0;
  long peakKiB = 0;
  double cpuMs() const { return userMs + sysMs; }
};

struct Command {
  std::vector<std::string> args;
};

struct Setup {
  std::string workload;
  std::string scratch;
  std::string rawpass;
  std::string limitpass;
  std::string sync = "syncfs";
  std::string zandrel;
  std::string vossek;
  int runs = 15;
  bool verify = false;
  bool each = false;    // print every run's wall time too
  bool checks = false;  // also time rawpass --checks
};

// One program and its floor over one directory.
struct Subject {
  std::string name;       // as printed
  std::string directory;  // below the workload and the scratch directory
  Command program;
  Command rawPass;
  Command limitPass;
  bool writesLog = false;
};

[[noreturn]] void fatal(const std::string& what) { throw std::runtime_error(what); }

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Buffers live on the stack and nothing is kept between copies: the runner
// stays small, since a forked child starts its peak resident memory from
// the runner's.
constexpr std::size_t copyBufferSize = 1 << 16;

void copyFile(const std::string& from, const std::string& to) {
  std::array<char, copyBufferSize> copyBuffer;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fatal(errnoText("cannot read " + from));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fatal(errnoText("cannot write " + to));
  for (;;) {
    const ssize_t n = ::read(in, copyBuffer.data(), copyBuffer.size());
    if (n < 0) fatal(errnoText("cannot read " + from));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, copyBuffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) fatal(errnoText("cannot write " + to));
      done += w;
    }
  }
  ::close(in);
  ::close(out);
}

template <typename F>
void forEachName(const std::string& directory, F onName) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) fatal(errnoText("cannot list " + directory));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") onName(name);
  }
  ::closedir(dir);
}

// Every file back as the workload has it, and no log from an earlier run.
void restore(const Setup& setup, const Subject& subject) {
  const std::string from = setup.workload + '/' + subject.directory;
  const std::string to = setup.scratch + '/' + subject.directory;
  ::mkdir(to.c_str(), 0755);
  forEachName(from,
              [&](std::string_view name) { copyFile(from + '/' + std::string(name), to + '/' + std::string(name)); });
  ::unlink((setup.scratch + "/zandrel.log").c_str());
}

// The runner's environment with the configuration named, and nothing that
// could point the programs at another one.
std::vector<std::string> childEnvironment(const Setup& setup) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("ZANDREL=") || entry.starts_with("SEADOG=") || entry.starts_with("BINKLEY=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("ZANDREL=" + setup.scratch + "/zandrel.cfg");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

double milliseconds(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; }

// Runs the command in the scratch directory, standard output to console.out.
Measurement timed(const Setup& setup, Command command, std::vector<std::string>& env) {
  std::vector<char*> argv = pointers(command.args);
  std::vector<char*> envp = pointers(env);
  const std::string out = setup.scratch + "/console.out";
  const std::string err = setup.scratch + "/console.err";

  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fatal(errnoText("fork"));
  if (pid == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY);
    if (outFd < 0 || errFd < 0 || nullFd < 0 || ::chdir(setup.scratch.c_str()) != 0) _exit(126);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) < 0) fatal(errnoText("wait4"));
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fatal(command.args[0] + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
          "); see " + err);
  Measurement m;
  m.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  m.userMs = milliseconds(usage.ru_utime);
  m.sysMs = milliseconds(usage.ru_stime);
  m.peakKiB = usage.ru_maxrss;
  return m;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

template <typename F>
double median(const std::vector<Measurement>& runs, F value) {
  std::vector<double> v;
  for (const Measurement& m : runs) v.push_back(value(m));
  return medianOf(std::move(v));
}

struct Summary {
  double wallMs, cpuMs, userMs, sysMs, peakKiB, wallLow, wallHigh;
};

Summary summarise(const std::vector<Measurement>& runs) {
  Summary s{};
  s.wallMs = median(runs, [](const Measurement& m) { return m.wallMs; });
  s.cpuMs = median(runs, [](const Measurement& m) { return m.cpuMs(); });
  s.userMs = median(runs, [](const Measurement& m) { return m.userMs; });
  s.sysMs = median(runs, [](const Measurement& m) { return m.sysMs; });
  s.peakKiB = median(runs, [](const Measurement& m) { return static_cast<double>(m.peakKiB); });
  s.wallLow = std::min_element(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.wallMs < b.wallMs; })->wallMs;
  s.wallHigh = std::max_element(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.wallMs < b.wallMs; })->wallMs;
  return s;
}

void printRow(const char* label, const Summary& s, std::size_t messages) {
  std::printf("  %-10s %9.1f %11.1f %9.1f %9.1f %9.0f %10.2f   %.1f-%.1f\n", label, s.wallMs, s.cpuMs, s.userMs,
              s.sysMs, s.peakKiB, s.wallMs * 1e3 / static_cast<double>(messages), s.wallLow, s.wallHigh);
}

std::string fileBytes(const std::string& path) {
  std::array<char, copyBufferSize> copyBuffer;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  for (;;) {
    const ssize_t n = ::read(fd, copyBuffer.data(), copyBuffer.size());
    if (n <= 0) break;
    bytes.append(copyBuffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Compares the scratch directory with the workload after one run: files the
// plan does not rewrite are unchanged; rewritten ones hold an image of the
// planned size (with its NUL, for the program) and their old bytes behind it.
int verify(const Setup& setup, const Subject& subject, const bench::Plan& plan, bool program,
           const std::string& label) {
  int faults = 0;
  const auto fault = [&](const std::string& what) {
    if (++faults <= 10) std::fprintf(stderr, "benchrun: %s: %s\n", subject.name.c_str(), what.c_str());
  };
  long long console = plan.closingConsoleBytes, log = 0;
  for (const bench::PlanEntry& e : plan.entries) {
    console += e.consoleBytes;
    log += e.logBytes;
    const std::string name = '/' + subject.directory + '/' + std::to_string(e.number) + ".MSG";
    const std::string before = fileBytes(setup.workload + name);
    const std::string after = fileBytes(setup.scratch + name);
    if (e.action != bench::Action::readWrite) {
      if (after != before) fault(name + " changed, but the plan does not rewrite it");
      continue;
    }
    const auto image = static_cast<std::size_t>(e.imageSize);
    if (after.size() != std::max(before.size(), image)) {
      fault(name + " has " + std::to_string(after.size()) + " bytes, planned " + std::to_string(image));
      continue;
    }
    if (program && (after[image - 1] != '\0' || after.find('\0', gate::headerSize) != image - 1))
      fault(name + ": the text does not end where the plan says");
    if (before.size() > image && after.compare(image, std::string::npos, before, image, std::string::npos) != 0)
      fault(name + ": bytes behind the image changed");
  }
  const std::string out = fileBytes(setup.scratch + "/console.out");
  if (static_cast<long long>(out.size()) != console)
    fault("console.out has " + std::to_string(out.size()) + " bytes, planned " + std::to_string(console));
  if (subject.writesLog) {
    const std::string logBytes = fileBytes(setup.scratch + "/zandrel.log");
    if (static_cast<long long>(logBytes.size()) != log)
      fault("zandrel.log has " + std::to_string(logBytes.size()) + " bytes, planned " + std::to_string(log));
  }
  std::printf("  verify %-8s %s\n", label.c_str(),
              faults ? ("FAILED, " + std::to_string(faults) + " faults").c_str() : "matches the plan");
  return faults;
}

// Equal, or different only in the digits of a Via line's run stamp: the
// program and the limit pass each stamp with the minute they started in.
bool sameApartFromStamp(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  constexpr std::string_view via = "\x01Via Zandrel ";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool digits = a[i] >= '0' && a[i] <= '9' && b[i] >= '0' && b[i] <= '9';
    const std::size_t from = i > 80 ? i - 80 : 0;
    if (!digits || a.rfind(via, i) == std::string::npos || a.rfind(via, i) < from) return false;
  }
  return true;
}

struct Snapshot {
  std::vector<std::string> files;  // in plan order
  std::string console, log;
};

Snapshot snapshot(const Setup& setup, const Subject& subject, const bench::Plan& plan) {
  Snapshot s;
  for (const bench::PlanEntry& e : plan.entries)
    s.files.push_back(fileBytes(setup.scratch + '/' + subject.directory + '/' + std::to_string(e.number) + ".MSG"));
  s.console = fileBytes(setup.scratch + "/console.out");
  if (subject.writesLog) s.log = fileBytes(setup.scratch + "/zandrel.log");
  return s;
}

int compareSnapshots(const Subject& subject, const bench::Plan& plan, const Snapshot& program, const Snapshot& limit) {
  int faults = 0;
  const auto fault = [&](const std::string& what) {
    if (++faults <= 10) std::fprintf(stderr, "benchrun: %s: limit pass: %s\n", subject.name.c_str(), what.c_str());
  };
  for (std::size_t i = 0; i < plan.entries.size(); ++i)
    if (!sameApartFromStamp(program.files[i], limit.files[i]))
      fault(std::to_string(plan.entries[i].number) + ".MSG differs from the program's");
  if (program.console != limit.console) fault("console output differs from the program's");
  if (program.log != limit.log) fault("log differs from the program's");
  std::printf("  verify %-8s %s\n", "limit",
              faults ? ("FAILED, " + std::to_string(faults) + " faults").c_str() : "the program's bytes, file by file");
  return faults;
}

// Messages the plan leaves alone that the program wrote all the same (with
// the bytes they held): their modification time moved.
int rewrittenAlike(const Setup& setup, const Subject& subject, const bench::Plan& plan,
                   const std::vector<timespec>& before) {
  int count = 0;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    if (plan.entries[i].action == bench::Action::readWrite) continue;
    struct stat info;
    const std::string name =
        setup.scratch + '/' + subject.directory + '/' + std::to_string(plan.entries[i].number) + ".MSG";
    if (::stat(name.c_str(), &info) == 0 &&
        (info.st_mtim.tv_sec != before[i].tv_sec || info.st_mtim.tv_nsec != before[i].tv_nsec))
      ++count;
  }
  return count;
}

std::vector<timespec> modificationTimes(const Setup& setup, const Subject& subject, const bench::Plan& plan) {
  std::vector<timespec> times;
  for (const bench::PlanEntry& e : plan.entries) {
    struct stat info {};
    ::stat((setup.scratch + '/' + subject.directory + '/' + std::to_string(e.number) + ".MSG").c_str(), &info);
    times.push_back(info.st_mtim);
  }
  return times;
}

int verifyApart(const Setup& setup, const Subject& subject, std::vector<std::string>& env);
int verifySubject(const Setup& setup, const Subject& subject, std::vector<std::string>& env);

int benchSubject(const Setup& setup, const Subject& subject, std::vector<std::string>& env) {
  std::size_t messages = 0;
  forEachName(setup.workload + '/' + subject.directory, [&](std::string_view) { ++messages; });

  // The raw pass, the program and, asked for, the raw pass with the room
  // reservations; in turns, so that a drift of the machine touches all alike.
  Command checked = subject.rawPass;
  checked.args.insert(checked.args.begin() + 1, "--checks");
  std::vector<const Command*> commands = {&subject.rawPass, &subject.limitPass, &subject.program};
  std::vector<std::string> labels = {"floor", "limit", subject.name};
  if (setup.checks) {
    commands.push_back(&checked);
    labels.push_back("raw+checks");
  }

  // One untimed turn each warms the caches.
  for (const Command* command : commands) {
    restore(setup, subject);
    timed(setup, *command, env);
  }
  std::vector<std::vector<Measurement>> runs(commands.size());
  for (int r = 0; r < setup.runs; ++r) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      restore(setup, subject);
      runs[c].push_back(timed(setup, *commands[c], env));
    }
  }
  if (setup.each) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      std::printf("  %-10s", labels[c].c_str());
      for (const Measurement& m : runs[c]) std::printf(" %6.1f", m.wallMs);
      std::printf("\n");
    }
  }
  std::vector<Summary> summaries;
  for (std::size_t c = 0; c < commands.size(); ++c) summaries.push_back(summarise(runs[c]));
  std::printf("%s over %zu messages in %s/, %d runs each, medians\n", subject.name.c_str(), messages,
              subject.directory.c_str(), setup.runs);
  std::printf("  %-10s %9s %11s %9s %9s %9s %10s   %s\n", "", "wall ms", "cpu ms", "user ms", "sys ms", "peak KiB",
              "us/message", "wall range");
  for (std::size_t c = 0; c < commands.size(); ++c) printRow(labels[c].c_str(), summaries[c], messages);
  // The ratio of the medians, and the median of the ratios within each turn
  // with the spread of those (lowest, quartiles, highest): the runs of a
  // turn lie close in time, so the second stays steady when the machine
  // changes pace in the middle of the bench.
  const auto ratios = [&](std::size_t over, std::size_t under, const std::string& label) {
    std::vector<double> wall, cpu;
    for (std::size_t r = 0; r < runs[over].size(); ++r) {
      wall.push_back(runs[over][r].wallMs / runs[under][r].wallMs);
      cpu.push_back(runs[over][r].cpuMs() / runs[under][r].cpuMs());
    }
    std::sort(wall.begin(), wall.end());
    const auto at = [&](double q) {
      return wall[static_cast<std::size_t>(q * static_cast<double>(wall.size() - 1) + 0.5)];
    };
    std::printf("  %-22s wall %.3f, cpu %.3f; per turn: wall %.3f (%.3f %.3f-%.3f %.3f), cpu %.3f\n", label.c_str(),
                summaries[over].wallMs / summaries[under].wallMs, summaries[over].cpuMs / summaries[under].cpuMs,
                medianOf(wall), wall.front(), at(0.25), at(0.75), wall.back(), medianOf(std::move(cpu)));
  };
  ratios(2, 1, subject.name + " / limit:");
  ratios(2, 0, subject.name + " / floor:");
  ratios(1, 0, "limit / floor:");
  if (setup.checks) {
    ratios(2, 3, subject.name + " / raw+checks:");
    ratios(3, 0, "raw+checks / floor:");
  }

  return setup.verify ? verifyApart(setup, subject, env) : 0;
}

// The checks run in a child of their own: they hold every file of the
// directory twice, and a runner grown by that would start every later
// child's peak resident memory there.
int verifyApart(const Setup& setup, const Subject& subject, std::vector<std::string>& env) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) fatal(errnoText("fork"));
  if (pid == 0) {
    int faults = 1;
    try {
      faults = verifySubject(setup, subject, env);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "benchrun: %s\n", e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(faults == 0 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) fatal(errnoText("waitpid"));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// One more run of each, checked: floor and program against the plan, the
// limit against the plan and the program's bytes.
int verifySubject(const Setup& setup, const Subject& subject, std::vector<std::string>& env) {
  int faults = 0;
  const bench::Plan plan = bench::readPlan(setup.workload + '/' + subject.directory + ".plan");
  restore(setup, subject);
  timed(setup, subject.rawPass, env);
  faults += verify(setup, subject, plan, false, "floor");
  restore(setup, subject);
  const std::vector<timespec> before = modificationTimes(setup, subject, plan);
  timed(setup, subject.program, env);
  faults += verify(setup, subject, plan, true, subject.name);
  if (const int alike = rewrittenAlike(setup, subject, plan, before); alike > 0)
    std::printf("  note: %s wrote %d files with the bytes they held\n", subject.name.c_str(), alike);
  const Snapshot programResult = snapshot(setup, subject, plan);
  restore(setup, subject);
  timed(setup, subject.limitPass, env);
  faults += verify(setup, subject, plan, true, "limit");
  faults += compareSnapshots(subject, plan, programResult, snapshot(setup, subject, plan));
  return faults;
}

int usage() {
  std::fputs(
      "usage: benchrun --workload DIR --scratch DIR --rawpass BIN --limitpass BIN [--zandrel BIN] [--vossek BIN] "
      "[--runs K] [--verify] [--each] [--checks] [--sync none|syncfs|fdatasync]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--workload" && hasValue)
      setup.workload = argv[++i];
    else if (arg == "--scratch" && hasValue)
      setup.scratch = argv[++i];
    else if (arg == "--rawpass" && hasValue)
      setup.rawpass = argv[++i];
    else if (arg == "--limitpass" && hasValue)
      setup.limitpass = argv[++i];
    else if (arg == "--sync" && hasValue)
      setup.sync = argv[++i];
    else if (arg == "--zandrel" && hasValue)
      setup.zandrel = argv[++i];
    else if (arg == "--vossek" && hasValue)
      setup.vossek = argv[++i];
    else if (arg == "--runs" && hasValue)
      setup.runs = std::atoi(argv[++i]);
    else if (arg == "--verify")
      setup.verify = true;
    else if (arg == "--each")
      setup.each = true;
    else if (arg == "--checks")
      setup.checks = true;
    else
      return usage();
  }
  if (setup.workload.empty() || setup.scratch.empty() || setup.rawpass.empty() || setup.limitpass.empty() ||
      setup.runs < 1)
    return usage();
  try {
    ::mkdir(setup.scratch.c_str(), 0755);
    copyFile(setup.workload + "/zandrel.cfg", setup.scratch + "/zandrel.cfg");
    std::vector<std::string> env = childEnvironment(setup);
    const Measurement idle = timed(setup, Command{{"/bin/true"}}, env);
    std::printf("peak resident memory of /bin/true started the same way: %ld KiB\n\n", idle.peakKiB);

    int faults = 0;
    if (!setup.zandrel.empty())
      faults += benchSubject(
          setup,
          {"zandrel",
           "netmail",
           {{setup.zandrel}},
           {{setup.rawpass, "--sync", setup.sync, setup.workload + "/netmail.plan", "netmail", "zandrel.log"}},
           {{setup.limitpass, "zandrel", setup.scratch + "/zandrel.cfg"}},
           true},
          env);
    if (!setup.vossek.empty())
      faults += benchSubject(setup,
                             {"vossek",
                              "newsgroup",
                              {{setup.vossek, "newsgroup"}},
                              {{setup.rawpass, "--sync", setup.sync, setup.workload + "/newsgroup.plan", "newsgroup"}},
                              {{setup.limitpass, "vossek", setup.scratch + "/zandrel.cfg", "newsgroup"}},
                              false},
                             env);
    return faults ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchrun: %s\n", e.what());
    return 1;
  }
}
