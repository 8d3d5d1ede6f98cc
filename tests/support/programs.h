// The built programs run as a sysop's script would run them. Suites that
// link this run zandrel and vossek; the library's own tests do not.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The program to run for "zandrel" or "vossek": the path in ZANDREL_BIN or
// VOSSEK_BIN when that is set and not empty, so that the suites can test an
// installed build; else the program of this build tree.
std::string programPath(std::string_view program);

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
};

ProgramResult runProgram(const ProgramRun& run);

// Starts the program in its working directory with standard input from
// /dev/null and standard output and error on the descriptors given. With
// `traced`, it is this process's tracee and stops at its exec. The process
// id, or -1 when there is none.
pid_t startProgram(const ProgramRun& run, int outFd, int errFd, bool traced);

}  // namespace testsupport
