#!/usr/bin/env bash
# A site's event after a toss: zandrel over a netmail directory of 32767
# messages, then vossek over 64 areas of 2000, each directory as a first run
# left it with 100 new messages in it; timed against the floor (the raw pass
# over each directory with its plan) in paired turns, which goes first
# alternating. Before every event and every floor the whole tree is put back
# from a pristine copy (not timed). Prints the medians and the per-turn ratio
# with its spread.
#
#   run-event.sh --zandrel BIN --vossek BIN --benchgen BIN --rawpass BIN
#                [--turns N] [--scratch DIR]
set -euo pipefail

turns=15
netmail_count=32767
areas=64
area_count=2000
new=100
scratch_parent=/dev/shm
declare -A bin=()
while [ $# -gt 0 ]; do
  case "$1" in
    --zandrel|--vossek|--benchgen|--rawpass) bin[${1#--}]=$(realpath "$2"); shift 2 ;;
    --turns) turns="$2"; shift 2 ;;
    --scratch) scratch_parent="$2"; shift 2 ;;
    *) echo "run-event.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for name in zandrel vossek benchgen rawpass; do
  if [ -z "${bin[$name]:-}" ] || [ ! -x "${bin[$name]}" ]; then
    echo "run-event.sh: --$name BIN is needed" >&2
    exit 2
  fi
done
[ -d "$scratch_parent" ] && [ -w "$scratch_parent" ] || scratch_parent="${TMPDIR:-/tmp}"
root=$(mktemp -d "$scratch_parent/zandrel-event.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -m 0755 "$root/locks"
export ZANDREL_LOCKDIR="$root/locks"

# One directory as a first run left it, with the last `new` messages put in
# after that run, and its plan for the floor.
as_left_with_new() {  # workload, message count, program, its directory
  local workload=$1 count=$2 program=$3 directory=$4 n
  mkdir "$workload.new"
  for ((n = count - new + 1; n <= count; n++)); do
    [ -e "$workload/$directory/$n.MSG" ] && mv "$workload/$directory/$n.MSG" "$workload.new/"
  done
  (cd "$workload" && ZANDREL="$workload/zandrel.cfg" "$program" --quiet $([ "$directory" = newsgroup ] && echo newsgroup) \
    >/dev/null 2>"$workload.err") || { cat "$workload.err" >&2; exit 1; }
  mv "$workload.new"/* "$workload/$directory/"
  rmdir "$workload.new"
  rm -f "$workload/zandrel.log" "$workload.err"
  "${bin[benchgen]}" --plan-only "$workload" >/dev/null
}
mkdir "$root/pristine"
"${bin[benchgen]}" --count "$netmail_count" --seed 7 "$root/pristine/netmail-site" >/dev/null
rm -rf "$root/pristine/netmail-site/newsgroup"
as_left_with_new "$root/pristine/netmail-site" "$netmail_count" "${bin[zandrel]}" netmail
for ((a = 1; a <= areas; a++)); do
  area=$root/pristine/$(printf 'area%02d' "$a")
  "${bin[benchgen]}" --count "$area_count" --seed $((100 + a)) "$area" >/dev/null
  rm -rf "$area/netmail"
  as_left_with_new "$area" "$area_count" "${bin[vossek]}" newsgroup
done

work=$root/work
errors=$root/errors
: >"$errors"
restore() { rm -rf "$work" && cp -r "$root/pristine" "$work"; }
now_us() { echo $(($(date +%s%N) / 1000)); }
event() {
  local start area
  start=$(now_us)
  (cd "$work/netmail-site" && ZANDREL="$PWD/zandrel.cfg" "${bin[zandrel]}" --quiet >/dev/null 2>>"$errors")
  for area in "$work"/area*; do
    (cd "$area" && ZANDREL="$area/zandrel.cfg" "${bin[vossek]}" --quiet newsgroup >/dev/null 2>>"$errors")
  done
  echo $(($(now_us) - start))
}
floor() {
  local start area
  start=$(now_us)
  (cd "$work/netmail-site" && "${bin[rawpass]}" --sync syncfs netmail.plan netmail zandrel.log >/dev/null 2>>"$errors")
  for area in "$work"/area*; do
    (cd "$area" && "${bin[rawpass]}" --sync syncfs newsgroup.plan newsgroup >/dev/null 2>>"$errors")
  done
  echo $(($(now_us) - start))
}

echo "a site's event: zandrel over $netmail_count netmail messages, vossek over $areas areas of $area_count;" \
  "$new new in each, $turns paired turns"
for ((t = 0; t < turns; t++)); do
  if ((t % 2)); then
    restore; f=$(floor); restore; e=$(event)
  else
    restore; e=$(event); restore; f=$(floor)
  fi
  echo "$e $f"
done >"$root/turns"
# The bench's configuration names a gate name other than ifmail's magic
# name; zandrel says so on every run, and that is all it may say.
if grep -v "is not ifmail's magicname" "$errors" | grep -q .; then
  echo "run-event.sh: a run wrote on standard error:" >&2
  grep -v "is not ifmail's magicname" "$errors" | head >&2
  exit 1
fi
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
event_ms=$(awk '{print $1 / 1000}' "$root/turns" | median)
floor_ms=$(awk '{print $2 / 1000}' "$root/turns" | median)
awk '{printf "%.4f\n", $1 / $2}' "$root/turns" | sort -n >"$root/ratios"
ratio=$(median <"$root/ratios")
awk -v event="$event_ms" -v floor="$floor_ms" -v ratio="$ratio" '
  {v[NR] = $1}
  END {
    q1 = v[int((NR + 3) / 4)]; q3 = v[int((3 * NR + 3) / 4)]
    printf "  event %.0f ms, floor %.0f ms (medians); event / floor per turn: %.3f (%.3f %.3f-%.3f %.3f)\n",
      event, floor, ratio, v[1], q1, q3, v[NR]
  }' "$root/ratios"
