/*
 * Flushes a stream from tick() at most once per 100 milliseconds, and only on a terminal.
 */
#include "gatecommon/progress.h"

#include <unistd.h>

namespace gate {

ProgressFlusher::ProgressFlusher(std::FILE* stream)
    : stream_(stream), terminal_(isatty(fileno(stream)) == 1), lastFlush_(std::chrono::steady_clock::now()) {}

void ProgressFlusher::tick() {
  if (!terminal_) return;
  constexpr auto interval = std::chrono::milliseconds(100);
  const auto now = std::chrono::steady_clock::now();
  // A tick 60 ms after the last flush leaves it to a later one.
  if (now - lastFlush_ < interval) return;
  std::fflush(stream_);
  lastFlush_ = now;
}

}  // namespace gate
