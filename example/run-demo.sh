#!/usr/bin/env bash
# Runs zandrel and vossek on a copy of the example data and shows every
# message before and after, the console output and the log.
#
#   run-demo.sh ZANDREL VOSSEK MSGDUMP EXAMPLE_DIR SCRATCH_DIR
#
# The CMake target "demo" calls it with the built programs. SCRATCH_DIR is
# removed and made afresh; the files in EXAMPLE_DIR are only read.
set -euo pipefail

if [ $# -ne 5 ]; then
  echo "usage: run-demo.sh ZANDREL VOSSEK MSGDUMP EXAMPLE_DIR SCRATCH_DIR" >&2
  exit 2
fi
zandrel=$(realpath -- "$1")
vossek=$(realpath -- "$2")
msgdump=$(realpath -- "$3")
example=$(realpath -- "$4")
scratch=$(realpath -m -- "$5")

for program in "$zandrel" "$vossek" "$msgdump"; do
  [ -x "$program" ] || { echo "run-demo.sh: $program is not an executable" >&2; exit 2; }
done
[ -f "$example/zandrel.cfg" ] || { echo "run-demo.sh: no zandrel.cfg in $example" >&2; exit 2; }
# The scratch directory is removed whole: never the root, nor the example.
case "$scratch/" in
  / | "$example"/*) echo "run-demo.sh: refusing to use $scratch as scratch directory" >&2; exit 2 ;;
esac
case "$example/" in
  "$scratch"/*) echo "run-demo.sh: refusing to use $scratch as scratch directory" >&2; exit 2 ;;
esac

heading() { printf '\n======== %s\n\n' "$*"; }

# The message files of an area, in the order of their numbers.
messages() {
  local name
  for name in "$1"/[0-9]*.[Mm][Ss][Gg]; do
    if [ -f "$name" ]; then basename "$name"; fi
  done | sort -n
}

# dumpArea AREA STAGE: every message of the area as text, one file each.
dumpArea() {
  local area=$1 stage=$2 name
  mkdir -p "$scratch/dumps/$area/$stage"
  for name in $(messages "$scratch/$area"); do
    (cd "$scratch/$area" && "$msgdump" "$name") >"$scratch/dumps/$area/$stage/$name.txt"
  done
}

showDumps() {
  local area=$1 stage=$2 name
  for name in $(messages "$scratch/$area"); do
    cat "$scratch/dumps/$area/$stage/$name.txt"
    echo
  done
}

# showChanges AREA FROM TO: per message, what changed between two stages.
showChanges() {
  local area=$1 from=$2 to=$3 name
  for name in $(messages "$scratch/$area"); do
    if cmp -s "$scratch/dumps/$area/$from/$name.txt" "$scratch/dumps/$area/$to/$name.txt"; then
      echo "$name: unchanged"
    else
      diff -u --label "$name $from" --label "$name $to" \
        "$scratch/dumps/$area/$from/$name.txt" "$scratch/dumps/$area/$to/$name.txt" || true
    fi
    echo
  done
}

# runProgram PROGRAM ARGS...: runs it in the scratch directory with only
# ZANDREL pointing at the demo's configuration, then shows its console.
# The progress text overwrites itself with carriage returns; here every
# carriage return is shown as a line break.
runProgram() {
  local program=$1 status=0
  shift
  echo "\$ $(basename "$program")${*:+ $*}"
  (cd "$scratch" && env -u SEADOG -u BINKLEY ZANDREL="$scratch/zandrel.cfg" ZANDREL_LOCKDIR="$scratch/locks" \
    "$program" "$@") \
    >"$scratch/console.out" 2>"$scratch/console.err" || status=$?
  echo "-- standard error:"
  sed 's/^/   /' "$scratch/console.err"
  echo "-- standard output (each carriage return shown as a line break):"
  tr '\r' '\n' <"$scratch/console.out" | sed -e 's/ *$//' -e '/^$/d' -e 's/^/   /'
  echo "-- exit status $status"
  echo
  rm -f "$scratch/console.out" "$scratch/console.err"
  [ "$status" -eq 0 ] || { echo "run-demo.sh: $(basename "$program") failed" >&2; exit 1; }
}

rm -rf -- "$scratch"
mkdir -p -- "$scratch"
# The run lock's directory: the demo's own, not the system's.
mkdir -m 0755 -- "$scratch/locks"
cp -- "$example/zandrel.cfg" "$scratch/"
cp -R -- "$example/netmail" "$example/newsgroup" "$scratch/"
# Copies from a read-only checkout must still be writable for the demo.
chmod -R u+w -- "$scratch"
cd "$scratch"

heading "Configuration ($scratch/zandrel.cfg)"
cat zandrel.cfg

heading "Netmail before zandrel"
dumpArea netmail before
showDumps netmail before

heading "zandrel -s: inbound mail from Uucp, outbound mail to the Internet and to Uucp (-s: an XFM line on inbound mail)"
runProgram "$zandrel" -s
dumpArea netmail after

heading "Netmail: what zandrel changed"
showChanges netmail before after

heading "The log ($scratch/zandrel.log)"
cat zandrel.log

heading "zandrel again: a remapped message is done by its header, so nothing changes"
runProgram "$zandrel"
dumpArea netmail again
showChanges netmail after again
echo "The log still holds $(wc -l <zandrel.log) lines."

heading "Newsgroup area before vossek"
dumpArea newsgroup before
showDumps newsgroup before

heading "vossek: articles posted here take their author's address, the others are wrapped"
runProgram "$vossek" "$scratch/newsgroup"
dumpArea newsgroup after

heading "Newsgroup area: what vossek changed"
showChanges newsgroup before after

heading "vossek with a newsgroup name, on a fresh copy of the area"
cp -R -- "$example/newsgroup" "$scratch/newsgroup-named"
chmod -R u+w -- "$scratch/newsgroup-named"
dumpArea newsgroup-named before
runProgram "$vossek" "$scratch/newsgroup-named" Alt.Example.Modems
dumpArea newsgroup-named after
showChanges newsgroup-named before after

heading "Done"
echo "The copies and all dumps are in $scratch; $example is unchanged."
