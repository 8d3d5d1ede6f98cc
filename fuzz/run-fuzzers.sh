#!/usr/bin/env bash
# Runs fuzz targets, one after the other, each for a bounded time from its
# committed seed corpus (fuzz/corpus/<target>; the corpus is not changed).
# Fails on the first crash, sanitizer report, leak or hang, and shows the
# input that caused it.
#
# usage: fuzz/run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]
#   BUILD_DIR  a build made with the fuzz preset (build/fuzz)
#   SECONDS    time for each target
#   TARGET     config, aka_address, message, wrap (default: all of them)
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config aka_address message wrap)
corpora="$(cd "$(dirname "$0")" && pwd)/corpus"

# The targets' scratch files go here too (in memory where there is
# /dev/shm), and all of it goes when the script ends.
if [ -w /dev/shm ]; then scratch_base=/dev/shm; else scratch_base=${TMPDIR:-/tmp}; fi
work=$(mktemp -d "$scratch_base/fuzzrun.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "no fuzz target $binary: build with the fuzz preset first" >&2
    exit 2
  fi
  mkdir -p "$work/$target/found" "$work/$target/crashes"
  echo "=== fuzz_$target for ${seconds}s"
  status=0
  # New inputs go to a scratch corpus; the committed seeds are only read.
  TMPDIR="$work/tmp" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$target/crashes/" "$work/$target/found" "$corpora/$target" \
      >"$work/$target/log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb):' "$work/$target/log" || true
  artifacts=("$work/$target/crashes"/*)
  if [ $status -ne 0 ] || [ -e "${artifacts[0]}" ]; then
    echo "fuzz_$target FAILED (status $status)" >&2
    tail -n 60 "$work/$target/log" >&2
    # The inputs are kept beside the build, to be run again by hand:
    # $binary <input>
    mkdir -p "$build/fuzz-crashes"
    for artifact in "${artifacts[@]}"; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$build/fuzz-crashes/"
      echo "--- input $build/fuzz-crashes/$(basename "$artifact"), $(wc -c <"$artifact") bytes:" >&2
      od -A d -t x1z -v "$artifact" | head -n 64 >&2
    done
    exit 1
  fi
done
echo "=== all fuzz targets ran clean"
