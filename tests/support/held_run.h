// A program held before it reads its first message, or a later one, for
// tests that change its directory under a run, or send it a signal, at a
// point they choose, however busy the machine is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/programs.h"

namespace testsupport {

// Where a held run stops.
struct HoldPoint {
  // The name a call names (the last component of its path); empty: any
  // message file, a name ending in ".msg" in any case.
  std::string name;
  // Held at the entry of this open of the name: 1, its first (for a
  // message, its read); 2, the next (for a message, its reopen for
  // writing, behind its rule).
  int openNumber = 1;
  // Instead: held right behind the first call of any kind that names it
  // (an open, a stat, a readlink), once that call has been made, before
  // the program can act on what it found.
  bool behindFirstCall = false;
};

// The program started under ptrace and held at the entry of its first open
// of a message file (a name ending in ".msg" in any case). It has listed
// its directory by then and has read no message yet. Given a file name
// ("1200.MSG"), it is held at the first open of that file instead: every
// message before it is done, that one not yet read. Or held where a
// HoldPoint says.
class HeldRun {
 public:
  // Standard output and error go to the files named.
  HeldRun(const ProgramRun& run, const std::filesystem::path& out, const std::filesystem::path& err,
          std::string_view messageName = {});
  HeldRun(const ProgramRun& run, const std::filesystem::path& out, const std::filesystem::path& err,
          const HoldPoint& at);
  // A program still held or running is killed.
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Empty while the program is held; else why it is not.
  const std::string& failure() const { return failure_; }
  // The path the held call names, as the program gave it.
  const std::string& heldAt() const { return heldAt_; }

  // Sends the held program a signal. It takes it when it goes on, right
  // behind the open it is held at.
  void signal(int number);

  // Lets the program go on, no longer traced. Its exit status, or -1 when
  // it does not end normally within the run's timeout.
  int release();

 private:
  pid_t pid_ = -1;
  int timeoutSeconds_;
  std::string failure_;
  std::string heldAt_;
};

}  // namespace testsupport
