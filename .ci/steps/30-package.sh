#!/usr/bin/env bash
# CI: build the Debian package as doc/sysop-guide.md says (./setup package,
# dpkg-buildpackage with the tests in the build), check what it holds, run
# lintian --pedantic on the source and binary packages, install it and
# check what it set up (the user ftn, the log and lock directories, the
# systemd units, logrotate), run the programs as ftn as the units would,
# run the package's autopkgtest with autopkgtest itself, as root and as
# nobody, then purge it and check that nothing of it is left. (The
# package under a booted systemd is .ci/steps/40-fresh-debian.sh's.)
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

export DEBIAN_FRONTEND=noninteractive
updated=no
apt_install() {
  if [ "$updated" = no ]; then
    apt-get update
    updated=yes
  fi
  apt-get install -y --no-install-recommends "$@"
}

fail() {
  echo "package: $*" >&2
  exit 1
}

# What the checks use; the package needs none of it. systemd brings
# systemd-analyze and systemd-tmpfiles, strace traces the programs' system
# calls for the units' filter, man-db renders the manual pages.
tools=()
command -v lintian >/dev/null || tools+=(lintian)
command -v logrotate >/dev/null || tools+=(logrotate)
command -v systemd-analyze >/dev/null || tools+=(systemd)
command -v strace >/dev/null || tools+=(strace)
command -v man >/dev/null || tools+=(man-db)
command -v groff >/dev/null || tools+=(groff-base)
command -v autopkgtest >/dev/null || tools+=(autopkgtest)
[ ${#tools[@]} -eq 0 ] || apt_install "${tools[@]}"

# A clean build, in build/package.
build=build/package
./setup package
debs=("$build"/zandrel_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one zandrel_*.deb in $build"
deb=${debs[0]}
changes=("$build"/zandrel_*.changes)
echo "built $deb"

scratch=$(mktemp -d)
planted=()
cleanup() {
  local path
  for path in "${planted[@]}"; do rm -rf "$path"; done
  rm -rf "$scratch"
  dpkg -s zandrel >/dev/null 2>&1 && apt-get purge -y zandrel >/dev/null
  return 0
}
trap cleanup EXIT

# ---- What the package holds ----

expected='./
./etc/
./etc/logrotate.d/
./etc/logrotate.d/zandrel
./lib/
./lib/systemd/
./lib/systemd/system/
./lib/systemd/system/vossek@.service
./lib/systemd/system/vossek@.timer
./lib/systemd/system/zandrel.service
./lib/systemd/system/zandrel.timer
./usr/
./usr/bin/
./usr/bin/vossek
./usr/bin/zandrel
./usr/lib/
./usr/lib/tmpfiles.d/
./usr/lib/tmpfiles.d/zandrel.conf
./usr/share/
./usr/share/doc/
./usr/share/doc/zandrel/
./usr/share/doc/zandrel/README.Debian
./usr/share/doc/zandrel/changelog.gz
./usr/share/doc/zandrel/copyright
./usr/share/doc/zandrel/examples/
./usr/share/doc/zandrel/examples/zandrel.cfg
./usr/share/doc/zandrel/sysop-guide.md.gz
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/vossek.1.gz
./usr/share/man/man1/zandrel.1.gz
./var/
./var/log/
./var/log/zandrel/'
listing=$(dpkg-deb -c "$deb")
echo "$listing"
actual=$(awk '{print $6}' <<<"$listing" | sort)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  fail "file list differs from the expected one"
fi
# Every entry root's (dpkg-statoverride gives the log directory to ftn);
# the programs executable by all, nothing writable by others.
awk '$2 != "root/root" { exit 1 }' <<<"$listing" || fail "an entry not owned by root/root"
awk '$6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" { exit 1 }' <<<"$listing" || fail "a program without mode 755"
awk 'substr($1, 9, 1) == "w" { exit 1 }' <<<"$listing" || fail "an entry writable by others"

dpkg-deb -f "$deb" Package Version Section Maintainer Depends
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends does not name libc6: $depends"
grep -qw 'adduser' <<<"$depends" || fail "Depends does not name adduser: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/logrotate.d/zandrel ||
  fail "/etc/logrotate.d/zandrel is not a conffile"

# The installed manual names the configuration directory of a /usr build
# and the examples; the example logs to the package's log directory, which
# the logrotate rule rotates as ftn.
page=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/zandrel.1.gz | gzip -dc)
grep -qx '\.ds Sc /etc' <<<"$page" || fail "zandrel.1 does not name /etc"
grep -qx '\.ds Dd /usr/share/doc/zandrel/examples' <<<"$page" || fail "zandrel.1 does not name the examples"
# The release, as the programs' texts define it.
release=$(sed -n 's/^inline constexpr char version\[\] = "\([^"]*\)";$/\1/p' src/gatecommon/run/program_texts.h)
[ -n "$release" ] || fail "no release in src/gatecommon/run/program_texts.h"
grep -qxF ".ds Vr $release" <<<"$page" || fail "zandrel.1 does not name release $release"
example=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zandrel/examples/zandrel.cfg)
grep -Eq '^log[[:space:]]+/var/log/zandrel/zandrel\.log$' <<<"$example" || fail "the example logs elsewhere"
# The guide as the tree has it, and the first steps, which name the example
# and the timers.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zandrel/sysop-guide.md.gz | gzip -dc |
  cmp -s - doc/sysop-guide.md || fail "the installed guide is not doc/sysop-guide.md"
first=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zandrel/README.Debian)
for want in /usr/share/doc/zandrel/examples/zandrel.cfg zandrel.timer vossek@ sysop-guide.md.gz; do
  grep -qF "$want" <<<"$first" || fail "README.Debian does not name $want"
done
rule=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/logrotate.d/zandrel)
grep -q '^/var/log/zandrel/zandrel\.log ' <<<"$rule" || fail "the logrotate rule does not name the example's log"

# ---- lintian ----

# The source package, the binary package and the build information, at
# every level, experimental tags included: any tag not overridden (with
# its reason, in debian/) fails the step. lintian warns that it runs as
# root here; CI has no other user.
lintian_args=(--pedantic --display-info --display-experimental --color never
  --fail-on error,warning,info,pedantic,experimental)
status=0
lintian "${lintian_args[@]}" "${changes[0]}" || status=$?
[ "$status" -eq 0 ] || fail "lintian found tags (status $status)"

# The gate itself: the same package without its copyright file must fail.
mkdir "$scratch/broken"
dpkg-deb -R "$deb" "$scratch/broken/tree"
rm "$scratch/broken/tree/usr/share/doc/zandrel/copyright"
dpkg-deb --root-owner-group -b "$scratch/broken/tree" "$scratch/broken/zandrel.deb" >/dev/null
status=0
lintian "${lintian_args[@]}" "$scratch/broken/zandrel.deb" >"$scratch/broken/out" 2>&1 || status=$?
grep -q '^E: zandrel: no-copyright-file' "$scratch/broken/out" && [ "$status" -ne 0 ] ||
  fail "lintian passed a package without a copyright file (status $status): $(cat "$scratch/broken/out")"
echo "lintian fails a package with an error, as it should"

# ---- Installing it ----

if dpkg -s zandrel >/dev/null 2>&1; then apt-get purge -y zandrel; fi
# What the package depends on comes first, so that the picture of the file
# system taken now differs after the purge only by what the package left.
apt-get satisfy -y --no-install-recommends "$depends"
snapshot() {
  find /etc /usr /var /run /opt /srv -xdev 2>/dev/null |
    grep -Ev '^/var/(cache|tmp|backups|lib/(apt|dpkg|ucf|man-db))(/|$)|^/var/log/(apt|dpkg\.log|alternatives\.log)|^/run/(user|systemd|udev|lock|utmp)(/|$)' |
    grep -Fv "$top" | sort
}
snapshot >"$scratch/before"
had_user=no
getent passwd ftn >/dev/null && had_user=yes

apt-get install -y "./$deb"

# The system user, made when it was missing.
entry=$(getent passwd ftn) || fail "no user ftn after install"
IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
echo "ftn: $entry"
if [ "$had_user" = no ]; then
  [ "$uid" -lt 1000 ] || fail "ftn is no system user: $entry"
  [ "$home" = /var/spool/ftn ] || fail "ftn's home is $home"
  [ "$shell" = /usr/sbin/nologin ] || fail "ftn's shell is $shell"
fi
# The log directory belongs to ftn (through dpkg, kept on upgrades), setgid
# for the group adm; the lock directory belongs to ftn too.
[ "$(stat -c '%U:%G %a' /var/log/zandrel)" = "ftn:adm 2750" ] ||
  fail "/var/log/zandrel is $(stat -c '%U:%G %a' /var/log/zandrel)"
dpkg-statoverride --list /var/log/zandrel | grep -qx 'ftn adm 2750 /var/log/zandrel' ||
  fail "no statoverride for /var/log/zandrel"
[ "$(stat -c '%U %a' /run/zandrel)" = "ftn 755" ] || fail "/run/zandrel is $(stat -c '%U %a' /run/zandrel)"
dpkg-query -W -f='${Conffiles}\n' zandrel | grep -q '^ /etc/logrotate.d/zandrel ' ||
  fail "dpkg does not keep /etc/logrotate.d/zandrel as a conffile"
# The timers are shipped disabled.
for unit in zandrel.timer zandrel.service; do
  state=$(systemctl is-enabled "$unit" 2>&1 || true)
  case $state in
    disabled | static) ;;
    *) fail "$unit is $state after install" ;;
  esac
done
[ ! -e /etc/systemd/system/timers.target.wants/zandrel.timer ] || fail "zandrel.timer was enabled"

# ---- The units ----

# One area of the spool, escaped as its template instance is named.
instance=$(systemd-escape --path /var/spool/ftn/news/comp.os.linux)
[ "$instance" = var-spool-ftn-news-comp.os.linux ] || fail "systemd-escape gave $instance"
out=$(cd /lib/systemd/system && systemd-analyze verify zandrel.service zandrel.timer \
  "vossek@$instance.service" "vossek@$instance.timer" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "systemd-analyze verify: no complaint"
for unit in zandrel.service "vossek@$instance.service"; do
  systemd-analyze security --offline=true --no-pager "/lib/systemd/system/${unit/@$instance/@}" | tail -1
done
systemd-analyze security --offline=true --threshold=20 /lib/systemd/system/zandrel.service >/dev/null ||
  fail "zandrel.service is less hardened than before"

# The system call filter of the units lets through every call the programs
# make: each program runs under strace on a copy of the demo, and what it
# called is compared with what the filter allows.
# A group lists calls and further groups.
expand_set() {
  local name
  systemd-analyze syscall-filter "$1" | awk 'NR > 1 && /^ +@?[a-z_0-9-]+$/ {print $1}' |
    while read -r name; do
      if [[ $name == @* ]]; then expand_set "$name"; else echo "$name"; fi
    done
}
for group in @system-service @privileged @resources; do expand_set "$group" | sort -u >"$scratch/${group#@}"; done
comm -23 "$scratch/system-service" <(sort -u "$scratch/privileged" "$scratch/resources") >"$scratch/allowed"

# ---- Running as ftn, as the units do ----

# A spool (the demo's messages, in a scratch directory) and the example
# configuration pointed at it: in /etc/zandrel.cfg where this machine has
# none (removed again before the purge), else named in ZANDREL.
spool=$scratch/spool
mkdir -p "$spool/netmail" "$spool/news/comp.os.linux" "$scratch/traces"
cp "$top"/example/netmail/*.MSG "$spool/netmail/"
cp "$top"/example/newsgroup/*.MSG "$spool/news/comp.os.linux/"
chmod -R u+w "$spool"
chown -R ftn: "$spool" "$scratch/traces"
chmod 755 "$scratch"
traces=$scratch/traces
cfg=$scratch/zandrel.cfg
config=(ZANDREL="$cfg")
if [ ! -e /etc/zandrel.cfg ]; then
  planted+=(/etc/zandrel.cfg)
  cfg=/etc/zandrel.cfg
  config=()
else
  echo "/etc/zandrel.cfg exists here: the run as ftn names its own in ZANDREL"
fi
sed "s|^mail .*|mail      $spool/netmail|" /usr/share/doc/zandrel/examples/zandrel.cfg >"$cfg"
as_ftn() { (cd / && runuser -u ftn -- env -i PATH=/usr/bin:/bin "$@"); }

# zandrel (with no ZANDREL set it reads /etc/zandrel.cfg, the compiled-in
# directory) remaps the demo's netmail and logs to /var/log/zandrel.
rm -f /var/log/zandrel/zandrel.log
status=0
as_ftn "${config[@]}" strace -f -qq -o "$traces/zandrel" /usr/bin/zandrel -s >/dev/null 2>"$scratch/err" || status=$?
cat "$scratch/err"
[ $status -eq 0 ] || fail "zandrel as ftn: status $status"
! grep -q 'zandrel.log\|lock' "$scratch/err" || fail "zandrel as ftn warned about its log or lock"
# Made by ftn, the log is adm's from its first line.
[ "$(stat -c %U:%G /var/log/zandrel/zandrel.log)" = ftn:adm ] || fail "no log of ftn's and adm's in /var/log/zandrel"
[ -s /var/log/zandrel/zandrel.log ] || fail "no remap lines in /var/log/zandrel/zandrel.log"
cat /var/log/zandrel/zandrel.log
# vossek, as vossek@.service runs it, with a newsgroup name.
status=0
as_ftn ZANDREL="$cfg" strace -f -qq -o "$traces/vossek" \
  /usr/bin/vossek "$spool/news/comp.os.linux" comp.os.linux >/dev/null 2>"$scratch/err" || status=$?
cat "$scratch/err"
[ $status -eq 0 ] || fail "vossek as ftn: status $status"

sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$traces"/* | sort -u >"$scratch/called"
[ -s "$scratch/called" ] || fail "strace recorded no system call"
refused=$(comm -23 "$scratch/called" "$scratch/allowed" | grep -vx 'execve' || true)
[ -z "$refused" ] || fail "the units' SystemCallFilter refuses calls the programs make: $refused"
echo "SystemCallFilter allows all $(wc -l <"$scratch/called") system calls the programs made"

# logrotate as cron.daily runs it: a forced rotation renames the log as
# ftn and makes a new one for ftn, group adm, mode 0640.
out=$(logrotate -d -s "$scratch/logrotate.state" /etc/logrotate.d/zandrel 2>&1) || fail "logrotate -d: $out"
! grep -q '^error:' <<<"$out" || fail "logrotate -d: $out"
logrotate -f -s "$scratch/logrotate.state" /etc/logrotate.d/zandrel || fail "logrotate -f failed"
[ -s /var/log/zandrel/zandrel.log.1 ] || fail "logrotate kept no zandrel.log.1"
[ "$(stat -c '%U:%G %a %s' /var/log/zandrel/zandrel.log)" = "ftn:adm 640 0" ] ||
  fail "the new log is $(stat -c '%U:%G %a %s' /var/log/zandrel/zandrel.log)"
echo "logrotate rotated the log as ftn"
for path in "${planted[@]}"; do rm -rf "$path"; done
planted=()

[ "$(command -v zandrel)" = /usr/bin/zandrel ] || fail "zandrel is not /usr/bin/zandrel"
version=$(cd "$scratch" && env -u SEADOG -u BINKLEY -u ZANDREL zandrel --version) || fail "zandrel --version: status $?"
[ "$version" = "Zandrel; v.$release, Internet Message Header ReMapper" ] || fail "zandrel --version: $version"
version=$(cd "$scratch" && env -u SEADOG -u BINKLEY -u ZANDREL vossek --version) || fail "vossek --version: status $?"
[ "$version" = "Vossek v.$release; Newsgroup Reply Remapper;" ] || fail "vossek --version: $version"

# ---- The package's autopkgtest: the suites against the installed programs ----

# Run by autopkgtest on this machine (it installs the test's Depends, the
# round trips' crashmail and ifgate among them), as root and as an
# ordinary user, as a runner may run it; the test fails when a round trip
# is skipped.
for who in root nobody; do
  user=()
  [ "$who" = root ] || user=(--user="$who")
  status=0
  autopkgtest "${user[@]}" --output-dir="$scratch/autopkgtest-$who" "${changes[0]}" -- null \
    >"$scratch/autopkgtest-$who.log" 2>&1 || status=$?
  grep -E '^[0-9]+% tests passed|^installed-programs ' "$scratch/autopkgtest-$who.log" || true
  if [ "$status" -ne 0 ]; then
    tail -80 "$scratch/autopkgtest-$who.log"
    fail "the autopkgtest failed as $who (status $status)"
  fi
done
dpkg -s zandrel >/dev/null 2>&1 || fail "autopkgtest left zandrel uninstalled"

# ---- The manual pages ----

for page in zandrel vossek; do
  warnings=$(groff -man -Tutf8 -ww -z "$build/zandrel-"*/obj-*/man/$page.1 2>&1)
  [ -z "$warnings" ] || fail "$page.1 has groff warnings: $warnings"
  if [ -f "/usr/share/man/man1/$page.1.gz" ]; then
    text=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man "$page" 2>&1) || fail "man $page: $text"
  else
    echo "/usr/share/man is left out by dpkg here: reading the built page"
    text=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$build/zandrel-"*/obj-*/man/$page.1 2>&1) || fail "man -l $page.1: $text"
  fi
  for want in NAME SYNOPSIS DESCRIPTION OPTIONS CONFIGURATION FILES 'EXIT STATUS' EXAMPLES '/etc/zandrel.cfg'; do
    grep -qF "$want" <<<"$text" || fail "man $page lacks $want"
  done
done

# ---- Purging it ----

apt-get purge -y zandrel
snapshot >"$scratch/after"
if ! diff "$scratch/before" "$scratch/after"; then
  fail "the purge left the lines marked > above behind (or removed those marked <)"
fi
! dpkg-statoverride --list /var/log/zandrel >/dev/null || fail "the purge left the statoverride"
getent passwd ftn >/dev/null || fail "the purge removed the user ftn"
echo "purge left nothing of the package's (the user ftn stays, as it should)"

echo "package: all checks passed"
