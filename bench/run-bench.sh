#!/usr/bin/env bash
# The bench: writes a full netmail directory and newsgroup area, times
# zandrel and vossek against the raw I/O pass (the floor) and the limit pass
# over them, checks that the limit pass left the programs' bytes, and runs
# the micro-benchmarks of the text scans. Two workloads,
# the mixed sizes of a real directory and one whose texts are all about
# 15 KB, where copies of a text start to count; and a second run over each
# (the cron case: the directory as a first run of the programs left it).
# Run through
#   cmake --build --preset default --target bench
# which passes the built programs; by hand, give them as below.
#
#   run-bench.sh --zandrel BIN --vossek BIN --benchgen BIN --rawpass BIN
#                --limitpass BIN --benchrun BIN [--scan-bench BIN]
#                [--count N] [--runs K] [--seed S] [--scratch DIR] [--smoke]
#                [--only mixed|large] [--first-only] [--checks]
#                [--sync none|syncfs|fdatasync] [--no-event]
#
# The work lies on tmpfs (/dev/shm) unless --scratch names another place:
# a disk's noise is larger than the margins measured here. Every workload
# ends with the plans verified and the limit pass's bytes checked against
# the programs'. --smoke is the test suite's quick run: a few hundred
# messages, one timed run, the micro-benchmarks for an instant. --only runs
# one workload, --first-only leaves out the second runs; --checks adds the
# raw pass with the programs' room reservations; --sync is the floor's
# durability step (syncfs, as the programs make it, by default; the limit
# pass always makes the programs' own). A full run ends with a site's event
# (run-event.sh) unless --no-event or --only is given.
set -euo pipefail

count=32767
runs=21
first_only=false
sync=syncfs
seed=1
scratch_parent=/dev/shm
smoke=false
small_count=1000
only=
event=true
checks=()
large_body_bytes=15000
declare -A bin=()

while [ $# -gt 0 ]; do
  case "$1" in
    --zandrel|--vossek|--benchgen|--rawpass|--limitpass|--benchrun|--scan-bench)
      bin[${1#--}]="$2"; shift 2 ;;
    --count) count="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --scratch) scratch_parent="$2"; shift 2 ;;
    --smoke) smoke=true; shift ;;
    --only) only="$2"; shift 2 ;;
    --checks) checks=(--checks); shift ;;
    --first-only) first_only=true; shift ;;
    --no-event) event=false; shift ;;
    --sync) sync="$2"; shift 2 ;;
    *) echo "run-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for name in zandrel vossek benchgen rawpass limitpass benchrun; do
  if [ -z "${bin[$name]:-}" ] || [ ! -x "${bin[$name]}" ]; then
    echo "run-bench.sh: --$name BIN is needed (cmake --build --preset default --target bench passes them)" >&2
    exit 2
  fi
  bin[$name]=$(realpath "${bin[$name]}")
done
[ -n "${bin[scan-bench]:-}" ] && bin[scan-bench]=$(realpath "${bin[scan-bench]}")
if $smoke; then
  count=300
  runs=1
fi
[ -d "$scratch_parent" ] && [ -w "$scratch_parent" ] || scratch_parent="${TMPDIR:-/tmp}"

root=$(mktemp -d "$scratch_parent/zandrel-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
# The programs' run lock goes here, not into the system's run-time directory.
mkdir -m 0755 "$root/locks"
export ZANDREL_LOCKDIR="$root/locks"

echo "bench of $(date +%F), $(nproc) cores, $(uname -sr), scratch on $(stat -f -c %T "$root")"
grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/^.*: /cpu: /' || true
echo

verify=(--verify)
bench_one() {  # workload directory, then benchrun's extra arguments
  local dir=$1
  shift
  "${bin[benchrun]}" --workload "$dir" --scratch "$dir-work" --rawpass "${bin[rawpass]}" \
    --limitpass "${bin[limitpass]}" --zandrel "${bin[zandrel]}" --vossek "${bin[vossek]}" --sync "$sync" "$@"
}
# The directory as a first run of the programs leaves it, and its plans.
first_run_of() {  # workload, copy
  cp -r "$1" "$2"
  # Their banners go to standard error; shown only when a run fails.
  if ! (cd "$2" && ZANDREL="$2/zandrel.cfg" "${bin[zandrel]}" >/dev/null 2>"$2.err" &&
    ZANDREL="$2/zandrel.cfg" "${bin[vossek]}" newsgroup >/dev/null 2>>"$2.err"); then
    cat "$2.err" >&2
    exit 1
  fi
  rm -f "$2/zandrel.log"
  "${bin[benchgen]}" --plan-only "$2" >/dev/null
}
run_workload() {  # name, then benchgen's extra arguments
  local name=$1
  shift
  echo "== workload: $name"
  "${bin[benchgen]}" --count "$count" --seed "$seed" "$@" "$root/$name"
  echo
  bench_one "$root/$name" --runs "$runs" "${verify[@]}" "${checks[@]}"
  if ! $first_only; then
    echo
    echo "== workload: $name, a second run (the directory as a first run left it)"
    first_run_of "$root/$name" "$root/$name-second"
    bench_one "$root/$name-second" --runs "$runs" "${verify[@]}" "${checks[@]}"
  fi
  if ! $smoke; then
    # Peak memory should not grow with the directory beyond the presence table.
    echo
    echo "the same with $small_count messages, for the peak resident memory:"
    "${bin[benchgen]}" --count "$small_count" --seed "$seed" "$@" "$root/$name-small" >/dev/null
    bench_one "$root/$name-small" --runs 3 | grep -v '^peak resident memory of'
  fi
  rm -rf "$root/$name" "$root/$name-work" "$root/$name-second" "$root/$name-second-work" \
    "$root/$name-small" "$root/$name-small-work"
  echo
}
[ -z "$only" ] || [ "$only" = mixed ] && run_workload mixed
[ -z "$only" ] || [ "$only" = large ] && run_workload large --body-bytes "$large_body_bytes"

if $event && ! $smoke && [ -z "$only" ]; then
  bash "$(dirname "$0")/run-event.sh" --zandrel "${bin[zandrel]}" --vossek "${bin[vossek]}" \
    --benchgen "${bin[benchgen]}" --rawpass "${bin[rawpass]}" --scratch "$scratch_parent"
fi

if [ -n "${bin[scan-bench]:-}" ]; then
  echo
  if $smoke; then
    "${bin[scan-bench]}" --benchmark_min_time=0.001
  else
    "${bin[scan-bench]}"
  fi
fi
