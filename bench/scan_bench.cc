// Throughput of the two one-pass scans over message texts: wrapLines and the
// From-line scan, on a large message (16 KiB) and on a text far larger than
// the caches (16 MiB). Both should run at a gigabyte a second or more.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "gatecommon/format/from_line.h"
#include "gatecommon/format/wrap.h"
#include "workload.h"

namespace {

// Message texts as the workload writes them, about half of their paragraphs
// unwrapped lines of hundreds of bytes, run together to `size` bytes.
std::string largeText(std::size_t size) {
  bench::Rng rng{20261222};
  std::string text;
  while (text.size() < size) text += bench::messageText(rng, 8192, true);
  text.resize(size);
  return text;
}

// Every iteration wraps a fresh copy, so that every break is made again.
void wrapFreshText(benchmark::State& state) {
  const std::string pristine = largeText(static_cast<std::size_t>(state.range(0)));
  std::string text = pristine;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(text.data(), pristine.data(), pristine.size());
    state.ResumeTiming();
    gate::wrapLines(text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(wrapFreshText)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// A text wrapped once already: each pass still visits every byte, and the
// small size needs no copy that would cost as much as the wrap.
void wrapWrappedText(benchmark::State& state) {
  std::string text = largeText(static_cast<std::size_t>(state.range(0)));
  gate::wrapLines(text);
  for (auto _ : state) {
    gate::wrapLines(text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(wrapWrappedText)->Arg(16 << 10)->Arg(16 << 20);

// The only "From:" stands at the very end, so the scan crosses everything.
void findFromAtEnd(benchmark::State& state) {
  std::string text = largeText(static_cast<std::size_t>(state.range(0)));
  const std::string line = "From: someone@example.org\r\n";
  text.replace(text.size() - line.size(), line.size(), line);
  for (auto _ : state) {
    std::optional<std::string> address = gate::findFromAddress(text);
    benchmark::DoNotOptimize(address);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(findFromAtEnd)->Arg(16 << 10)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
