// The statuses the programs end with, named once for both.
#pragma once

namespace gate::exitStatus {

inline constexpr int ok = 0;
inline constexpr int usage = 1;
inline constexpr int checkFoundProblems = 2;  // --check
inline constexpr int noMailDirectory = 3;     // zandrel: no mail key
// The message directory is missing or cannot be listed.
inline constexpr int cannotReadDirectory = 3;
// The run went through, but not everything it did was done or recorded: a
// message a rule took could not be written back, or the log or standard
// output could not take a line.
inline constexpr int incomplete = 4;
inline constexpr int outOfMemory = 5;
// Another run held the message directory for longer than --wait allowed.
inline constexpr int lockNotFree = 6;
// No configuration file, or one that could not be read to its end.
inline constexpr int noConfiguration = 255;

// A run that SIGINT, SIGTERM or SIGHUP ended, as a shell reports a process
// that the signal killed.
constexpr int interrupted(int signal) { return 128 + signal; }

}  // namespace gate::exitStatus
