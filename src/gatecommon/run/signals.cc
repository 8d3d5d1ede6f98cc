#include "gatecommon/run/signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <iterator>
#include <span>

#include "gatecommon/files/io/file_descriptor.h"
#include "gatecommon/run/exit_status.h"

namespace gate {
namespace {

struct Interrupt {
  int signal;
  const char* name;
};
constexpr Interrupt interrupts[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
constexpr std::size_t interruptCount = std::size(interrupts);

// A signal handler can reach nothing but objects of static storage, so the
// two things the handlers use live here, and nothing else in the programs
// is process-wide: the signal noted during the pass (set by the handler,
// read between messages), and the lines the start-up handler writes
// (formed before that handler is installed, only read afterwards).
volatile std::sig_atomic_t notedSignal = 0;

struct EndLine {
  char text[160];
  std::size_t length;
};
EndLine endLines[interruptCount];

void endAtOnce(int signal) {
  for (std::size_t i = 0; i < interruptCount; ++i) {
    if (interrupts[i].signal != signal) continue;
    writeFromSignalHandler(STDERR_FILENO, std::span<const char>(endLines[i].text, endLines[i].length));
    break;
  }
  _exit(exitStatus::interrupted(signal));
}

void note(int signal) {
  if (notedSignal == 0) notedSignal = signal;
}

void handleInterrupts(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  // One handler at a time: a second signal waits for the first's.
  sigemptyset(&action.sa_mask);
  for (const Interrupt& interrupt : interrupts) sigaddset(&action.sa_mask, interrupt.signal);
  for (const Interrupt& interrupt : interrupts) {
    struct sigaction current {};
    if (sigaction(interrupt.signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(interrupt.signal, &action, nullptr);
  }
}

}  // namespace

void endRunOnInterrupt(std::string_view program) {
  for (std::size_t i = 0; i < interruptCount; ++i) {
    const std::string line = std::string(program) + ": " + interruptedText(interrupts[i].signal) + "\n";
    endLines[i].length = line.copy(endLines[i].text, sizeof endLines[i].text);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit (ulimit -f, a unit's LimitFSIZE) a write
  // fails with EFBIG, as a full disk's does, and is told as one; the
  // signal would end the run in the middle of the log's last lines.
  std::signal(SIGXFSZ, SIG_IGN);
  handleInterrupts(endAtOnce, 0);
}

NotedInterrupts::NotedInterrupts() {
  // Reads and writes that a signal interrupts are taken up again, standard
  // output's among them, so that a signal never costs a line.
  handleInterrupts(note, SA_RESTART);
}

NotedInterrupts::~NotedInterrupts() { handleInterrupts(endAtOnce, 0); }

int interruptSignal() { return notedSignal; }

std::string interruptedText(int signal) {
  for (const Interrupt& interrupt : interrupts)
    if (interrupt.signal == signal) return std::string("interrupted by ") + interrupt.name;
  return "interrupted by signal " + std::to_string(signal);
}

}  // namespace gate
