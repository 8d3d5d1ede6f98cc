/*
 * Opens a message directory and tries for its run lock until the lock is taken, cannot be had, or
 * the wait runs out. All lock uses share this path and part inside the loop. Callers look at
 * exitStatus first: when it is unset, the directory is open and the run goes on, but `lock` is
 * filled only for LockUse::hold, and stays empty when locking failed with a fault.
 */
#include "gatecommon/run/directory_hold.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "gatecommon/files/io/message_directory.h"
#include "gatecommon/format/ascii.h"
#include "gatecommon/run/check_report.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/warning.h"

namespace gate {
namespace {

std::string holderText(const std::optional<LockHolder>& holder) {
  if (!holder) return "another process";
  std::tm local{};
  localtime_r(&holder->since, &local);
  char when[32];
  // A four-digit year takes 19 characters and the NUL, well within the 32 bytes.
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return "process " + std::to_string(holder->pid) + " since " + when;
}

void pause(std::chrono::milliseconds length) {
  // The seconds part is fixed at 0 and nanosleep rejects 1,000,000,000 nanoseconds or more, so the
  // length must stay below one second.
  const timespec wanted{0, static_cast<long>(std::chrono::nanoseconds(length).count())};
  nanosleep(&wanted, nullptr);
}

std::string unlockedFault(const std::string& path, const std::string& why) {
  return "cannot lock " + path + ": " + why + "; another run may work on it at the same time";
}

}  // namespace

std::string cannotReadDirectory(const std::string& directory, const std::string& reason) {
  return "cannot read directory " + directory + ": " + reason;
}

DirectoryHold holdDirectory(const HoldRequest& request, const LockSearch& search, RunReport& report) {
  DirectoryHold hold;
  const std::string& path = request.directory;
  const bool lookOnly = request.lockUse == LockUse::lookOnly;
  OpenedDirectory opened = openMessageDirectory(path);
  if (opened.fd.get() < 0) {
    report.stop(opened.emptyName
                    ? cannotReadDirectory("\"\"", "an empty name names no directory")
                    : cannotReadDirectory(path, opened.foreignLink ? "a symbolic link owned by another user"
                                                                   : opened.failure.reason()),
                exitStatus::cannotReadDirectory);
    hold.exitStatus = exitStatus::cannotReadDirectory;
    return hold;
  }
  hold.directory = std::move(opened.fd);
  // The lock goes by device and inode, taken from the open descriptor, so two runs that reach one
  // directory by different paths still compete for the same lock.
  const std::optional<DirectoryIdentity> identity = identify(hold.directory);
  if (!identity) {
    report.fault(unlockedFault(path, std::strerror(errno)));
    return hold;
  }
  // A check makes nothing: a lock directory a run would make is as good.
  const LockDirectory lockDirectory = findLockDirectory(search, *identity, !lookOnly);
  if (lockDirectory.fd.get() < 0) {
    if (lookOnly && lockDirectory.wouldBeMade) {
      // report.check() is used without a test, so a lookOnly request must come with a report that
      // has a check.
      report.check()->line("lock directory " + printable(lockDirectory.path) + ": made by the first run");
      return hold;
    }
    report.fault(unlockedFault(path, "no lock directory (" + lockDirectory.refusal + ")"));
    return hold;
  }
  const auto start = std::chrono::steady_clock::now();
  // The steady clock keeps the wait right when the system time is set. With waitSeconds 0 the lock
  // is still tried once.
  const auto deadline = start + std::chrono::seconds(request.waitSeconds);
  bool told = false;
  for (;;) {
    LockAttempt attempt = tryRunLock(lockDirectory, identity->device, identity->inode, !lookOnly);
    // No lock file yet: the first run makes it.
    if (lookOnly && attempt.state == LockState::failed && attempt.failure.error == ENOENT) return hold;
    if (attempt.state == LockState::locked) {
      // Returning destroys `attempt` and closes its descriptor, so a dry run or a check keeps no
      // hold on the lock.
      if (request.lockUse != LockUse::hold) return hold;
      // Recorded before the move, which empties attempt.fd; a waiting run names this process and
      // time through holderText.
      recordLockHolder(attempt.fd, ::getpid(), std::time(nullptr));
      hold.lock = std::move(attempt.fd);
      return hold;
    }
    if (attempt.state == LockState::failed) {
      report.fault(unlockedFault(path, lockDirectory.path + ": " + attempt.failure.reason()));
      return hold;
    }
    if (lookOnly) {
      // A run would wait for the holder (see --wait).
      report.check()->line("in use: held by " + holderText(attempt.holder));
      return hold;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // Whole seconds, cut off rather than rounded: 10.07 s is told as 10.
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      warn(report.program(),
           path + " is in use by " + holderText(attempt.holder) + "; gave up after " + std::to_string(waited) + " s");
      hold.exitStatus = exitStatus::lockNotFree;
      // The run ends here, so the directory is not handed back open.
      hold.directory.reset();
      return hold;
    }
    if (!told && !request.quiet) warn(report.program(), "waiting for another run on " + path);
    // Set even when quiet; the loop comes by about ten times a second, and the wait is told once
    // at most.
    told = true;
    // The holder lets go at the end of its run; a tenth of a second is
    // nothing beside a run's length.
    pause(std::chrono::milliseconds(100));
  }
}

}  // namespace gate
