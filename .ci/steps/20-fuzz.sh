#!/usr/bin/env bash
# Fuzz targets: built with clang and libFuzzer (Debian's clang; the fuzzer
# runtime is a package of its own), then each run for a minute from its
# seed corpus. Any crash or sanitizer report fails CI.
set -euo pipefail
cd "$(dirname "$0")/../.."

have_libfuzzer() {
  command -v clang++ >/dev/null || return 1
  local resource
  resource=$(clang++ -print-resource-dir 2>/dev/null) || return 1
  compgen -G "$resource/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null
}
if ! have_libfuzzer; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang libclang-rt-dev
fi

cmake --preset fuzz
cmake --build --preset fuzz
bash fuzz/run-fuzzers.sh build/fuzz "${FUZZ_SECONDS:-60}"
