#!/usr/bin/env bash
# Round trips beside a real tosser and a real gateway: install Debian's
# crashmail and ifgate (iftoss; it pulls in inn2, whose daemon the tests do
# not need) when they are missing, then run the tests labelled roundtrip in
# the default build. Here they must run: a skipped round trip fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

iftoss=/usr/lib/ifmail/iftoss
packages=()
if ! command -v crashmail >/dev/null || ! command -v crashwrite >/dev/null; then packages+=(crashmail); fi
[ -x "$iftoss" ] || packages+=(ifgate)
if [ ${#packages[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
fi
command -v crashmail >/dev/null || { echo "crashmail is still not on PATH" >&2; exit 1; }
[ -x "$iftoss" ] || { echo "$iftoss is still missing" >&2; exit 1; }

# The main workflow has built build/default; bring it up to date all the same.
[ -f build/default/CMakeCache.txt ] || cmake --preset default
cmake --build --preset default

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir build/default -L roundtrip --output-on-failure 2>&1 | tee "$log" || status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
if ! grep -q 'tests passed' "$log"; then
  echo "no round-trip tests ran" >&2
  exit 1
fi
if grep -q 'did not run' "$log"; then
  echo "round-trip tests were skipped, though crashmail and iftoss are installed" >&2
  exit 1
fi
