#!/usr/bin/env bash
# The bench: writes a full netmail directory and newsgroup area, times
# zandrel and vossek against the raw I/O pass over them, and runs the
# micro-benchmarks of the text scans. Two workloads: the mixed sizes of a
# real directory, and one whose texts are all about 15 KB, where copies of
# a text start to count. Run through
#   cmake --build --preset default --target bench
# which passes the built programs; by hand, give them as below.
#
#   run-bench.sh --zandrel BIN --vossek BIN --benchgen BIN --rawpass BIN
#                --benchrun BIN [--scan-bench BIN]
#                [--count N] [--runs K] [--seed S] [--scratch DIR] [--smoke]
#                [--only mixed|large] [--checks]
#
# The work lies on tmpfs (/dev/shm) unless --scratch names another place:
# a disk's noise is larger than the margins measured here. --smoke is the
# test suite's quick run: a few hundred messages, one timed run, the plans
# verified, the micro-benchmarks for an instant. --only runs one workload;
# --checks adds the raw pass with the programs' room reservations.
set -euo pipefail

count=32767
runs=15
seed=1
scratch_parent=/dev/shm
smoke=false
small_count=1000
only=
checks=()
large_body_bytes=15000
declare -A bin=()

while [ $# -gt 0 ]; do
  case "$1" in
    --zandrel|--vossek|--benchgen|--rawpass|--benchrun|--scan-bench)
      bin[${1#--}]="$2"; shift 2 ;;
    --count) count="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --scratch) scratch_parent="$2"; shift 2 ;;
    --smoke) smoke=true; shift ;;
    --only) only="$2"; shift 2 ;;
    --checks) checks=(--checks); shift ;;
    *) echo "run-bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for name in zandrel vossek benchgen rawpass benchrun; do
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

verify=()
$smoke && verify=(--verify)
run_workload() {  # name, then benchgen's extra arguments
  local name=$1
  shift
  echo "== workload: $name"
  "${bin[benchgen]}" --count "$count" --seed "$seed" "$@" "$root/$name"
  echo
  "${bin[benchrun]}" --workload "$root/$name" --scratch "$root/$name-work" --rawpass "${bin[rawpass]}" \
    --zandrel "${bin[zandrel]}" --vossek "${bin[vossek]}" --runs "$runs" "${verify[@]}" "${checks[@]}"
  if ! $smoke; then
    # Peak memory should not grow with the directory beyond the presence table.
    echo
    echo "the same with $small_count messages, for the peak resident memory:"
    "${bin[benchgen]}" --count "$small_count" --seed "$seed" "$@" "$root/$name-small" >/dev/null
    "${bin[benchrun]}" --workload "$root/$name-small" --scratch "$root/$name-small-work" \
      --rawpass "${bin[rawpass]}" --zandrel "${bin[zandrel]}" --vossek "${bin[vossek]}" --runs 3 |
      grep -v '^peak resident memory of'
  fi
  rm -rf "$root/$name" "$root/$name-work" "$root/$name-small" "$root/$name-small-work"
  echo
}
[ -z "$only" ] || [ "$only" = mixed ] && run_workload mixed
[ -z "$only" ] || [ "$only" = large ] && run_workload large --body-bytes "$large_body_bytes"

if [ -n "${bin[scan-bench]:-}" ]; then
  echo
  if $smoke; then
    "${bin[scan-bench]}" --benchmark_min_time=0.001
  else
    "${bin[scan-bench]}"
  fi
fi
