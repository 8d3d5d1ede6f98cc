#include "gatecommon/run/directory_hold.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "gatecommon/files/io/message_directory.h"
#include "gatecommon/run/exit_status.h"
#include "gatecommon/run/warning.h"

namespace gate {
namespace {

std::string holderText(const std::optional<LockHolder>& holder) {
  if (!holder) return "another process";
  std::tm local{};
  localtime_r(&holder->since, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return "process " + std::to_string(holder->pid) + " since " + when;
}

void pause(std::chrono::milliseconds length) {
  const timespec wanted{0, static_cast<long>(std::chrono::nanoseconds(length).count())};
  nanosleep(&wanted, nullptr);
}

}  // namespace

DirectoryHold holdDirectory(const HoldRequest& request, const LockSearch& search, RunReport& report) {
  DirectoryHold hold;
  const std::string& path = request.directory;
  OpenedDirectory opened = openMessageDirectory(path);
  if (opened.fd.get() < 0) {
    warn(report.program(), opened.emptyName ? "cannot read directory \"\": an empty name names no directory"
                                            : "cannot read directory " + path + ": " +
                                                  (opened.foreignLink ? "a symbolic link owned by another user"
                                                                      : std::strerror(opened.error)));
    hold.exitStatus = exitStatus::cannotReadDirectory;
    return hold;
  }
  hold.directory = std::move(opened.fd);
  const std::optional<DirectoryIdentity> identity = identify(hold.directory);
  if (!identity) {
    report.fault("cannot lock " + path + ": " + std::strerror(errno) + "; another run may work on it at the same time");
    return hold;
  }
  const LockDirectory lockDirectory = findLockDirectory(search, identity->owner);
  if (lockDirectory.fd.get() < 0) {
    report.fault("cannot lock " + path + ": no lock directory (" + lockDirectory.refusal +
                 "); another run may work on it at the same time");
    return hold;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(request.waitSeconds);
  bool told = false;
  for (;;) {
    LockAttempt attempt = tryRunLock(lockDirectory, identity->device, identity->inode);
    if (attempt.state == LockState::locked) {
      if (!request.keepLock) return hold;
      recordLockHolder(attempt.fd, ::getpid(), std::time(nullptr));
      hold.lock = std::move(attempt.fd);
      return hold;
    }
    if (attempt.state == LockState::failed) {
      report.fault("cannot lock " + path + ": " + lockDirectory.path + ": " + IoResult{attempt.error, "open"}.reason() +
                   "; another run may work on it at the same time");
      return hold;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      warn(report.program(),
           path + " is in use by " + holderText(attempt.holder) + "; gave up after " + std::to_string(waited) + " s");
      hold.exitStatus = exitStatus::lockNotFree;
      hold.directory.reset();
      return hold;
    }
    if (!told) warn(report.program(), "waiting for another run on " + path);
    told = true;
    // The holder lets go at the end of its run; a tenth of a second is
    // nothing beside a run's length.
    pause(std::chrono::milliseconds(100));
  }
}

std::optional<std::string> describeLockHolder(const std::string& directory, const LockSearch& search) {
  const OpenedDirectory opened = openMessageDirectory(directory);
  if (opened.fd.get() < 0) return std::nullopt;
  const std::optional<DirectoryIdentity> identity = identify(opened.fd);
  if (!identity) return std::nullopt;
  const LockDirectory lockDirectory = findLockDirectory(search, identity->owner, false);
  if (lockDirectory.fd.get() < 0) return std::nullopt;
  const LockAttempt attempt = tryRunLock(lockDirectory, identity->device, identity->inode, false);
  if (attempt.state != LockState::held) return std::nullopt;
  return "held by " + holderText(attempt.holder);
}

}  // namespace gate
