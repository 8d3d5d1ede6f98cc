#!/usr/bin/env bash
# The sysop guide's gateway on binkd, crashmail and ifmail, built from the
# guide's own blocks and run end to end: install Debian's binkd, crashmail
# and ifgate when they are missing, check the guide's systemd units, then
# run the tests labelled binkd in the default build. Here they must run: a
# skipped path fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS

packages=()
[ -x /usr/sbin/binkd ] || packages+=(binkd)
command -v crashmail >/dev/null || packages+=(crashmail)
[ -x /usr/lib/ifmail/iftoss ] || packages+=(ifgate)
command -v systemd-analyze >/dev/null || packages+=(systemd)
if [ ${#packages[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
fi
for program in /usr/sbin/binkd /usr/bin/crashmail /usr/lib/ifmail/iftoss /usr/lib/ifmail/ifmail; do
  [ -x "$program" ] || { echo "binkd: $program is still missing" >&2; exit 1; }
done
getent passwd ftn >/dev/null || { echo "binkd: the packages made no user ftn" >&2; exit 1; }

# The units of the guide, as printed, with the script they start.
units=$(mktemp -d)
trap 'rm -rf "$units"' EXIT
for unit in mailflow.service mailflow.path mailflow.timer; do
  awk -v first="# /etc/systemd/system/$unit" '
    /^```/ { if (inside) exit; open = 1; next }
    open && $0 == first { inside = 1; open = 0; next }
    { open = 0 }
    inside { print }' doc/sysop-guide.md >"$units/$unit"
  [ -s "$units/$unit" ] || { echo "binkd: no block for $unit in doc/sysop-guide.md" >&2; exit 1; }
done
sed -i "s|^ExecStart=.*|ExecStart=/bin/true|" "$units/mailflow.service"
out=$(cd "$units" && systemd-analyze verify --man=no ./mailflow.service ./mailflow.path ./mailflow.timer 2>&1) ||
  { echo "binkd: systemd-analyze verify: $out" >&2; exit 1; }
[ -z "$out" ] || { echo "binkd: systemd-analyze verify: $out" >&2; exit 1; }
echo "systemd-analyze verify: the guide's units are sound"

[ -f build/default/CMakeCache.txt ] || cmake --preset default
cmake --build --preset default

log=$(mktemp)
trap 'rm -rf "$units" "$log"' EXIT
status=0
ctest --test-dir build/default -L binkd --output-on-failure 2>&1 | tee "$log" || status=$?
[ "$status" -eq 0 ] || exit "$status"
grep -q 'tests passed' "$log" || { echo "binkd: no binkd chain test ran" >&2; exit 1; }
if grep -q 'did not run\|Skipped' "$log"; then
  echo "binkd: the binkd chain was skipped, though its programs are installed" >&2
  exit 1
fi
echo "binkd: the guide's gateway, end to end, in $((SECONDS - started)) s"
