// SIGINT, SIGTERM and SIGHUP end a run between two messages, never in the
// middle of a write; SIGPIPE and SIGXFSZ never end one.
//
// The handlers only set a flag, which the pass looks at before each
// message: a load, where blocking the signals and asking for them with
// sigpending would cost a system call per message (about 0.5 us here, 3%
// of a whole message's cost).
#pragma once

#include <string>
#include <string_view>

namespace gate {

// For the start of a program, until it holds its directory: nothing is in
// hand yet, so each of the three signals ends the process at once, with
// "<program>: interrupted by SIGTERM" (or the signal's name) on standard
// error and status 128 + the signal; a wait for another run's lock ends
// too. SIGPIPE is ignored from here on: a closed standard output costs the
// console lines, not the mail; and SIGXFSZ: a write past the file-size
// limit fails (EFBIG) like any other. A signal the program was started
// with ignored (nohup, a background job) stays ignored.
void endRunOnInterrupt(std::string_view program);

// While the directory is held the three signals are only noted: a call
// they interrupt goes on, and the pass ends before its next message. When
// the scope ends they end the process at once again.
class NotedInterrupts {
 public:
  NotedInterrupts();
  ~NotedInterrupts();
  NotedInterrupts(const NotedInterrupts&) = delete;
  NotedInterrupts& operator=(const NotedInterrupts&) = delete;
};

// The first of the three signals noted since the directory was held (see NotedInterrupts), or 0.
int interruptSignal();

// "interrupted by SIGTERM", for the signal's line on standard error.
std::string interruptedText(int signal);

}  // namespace gate
