#!/usr/bin/env bash
# CI: build the Debian package as doc/sysop-guide.md says (./setup package),
# check what it holds, run lintian on it, install it with apt-get and run
# what it installed: the programs (also under the test suites), the
# compiled-in configuration directory, the example configuration with its
# log directory, the logrotate rule and the manual pages.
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

command -v lintian >/dev/null || apt_install lintian
# logrotate reads the package's rule here; the package does not need it.
command -v logrotate >/dev/null || apt_install logrotate
# The manual checks need man-db (and groff-base with it); without them the
# rest still runs.
if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
  apt_install man-db groff-base || echo "man-db not installable: manual pages are not rendered"
fi

fail() {
  echo "package: $*" >&2
  exit 1
}

# A clean build: the package preset's directory, made afresh.
build=build/package
rm -rf "$build"
./setup package
debs=("$build"/zandrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one zandrel_*.deb in $build"
deb=${debs[0]}
echo "built $deb"

scratch=$(mktemp -d)
planted_config=no
planted_log=no
cleanup() {
  [ "$planted_config" = yes ] && rm -f /etc/zandrel.cfg
  [ "$planted_log" = yes ] && rm -f /var/log/fido/zandrel.log
  rm -rf "$scratch"
  dpkg -s zandrel >/dev/null 2>&1 && apt-get purge -y zandrel >/dev/null
  return 0
}
trap cleanup EXIT

# ---- What the package holds ----

expected='./etc/
./etc/logrotate.d/
./etc/logrotate.d/zandrel
./usr/
./usr/bin/
./usr/bin/vossek
./usr/bin/zandrel
./usr/share/
./usr/share/doc/
./usr/share/doc/zandrel/
./usr/share/doc/zandrel/changelog.gz
./usr/share/doc/zandrel/copyright
./usr/share/doc/zandrel/examples/
./usr/share/doc/zandrel/examples/zandrel.cfg
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/vossek.1.gz
./usr/share/man/man1/zandrel.1.gz
./var/
./var/log/
./var/log/fido/'
listing=$(dpkg-deb -c "$deb")
echo "$listing"
actual=$(awk '{print $6}' <<<"$listing" | sort)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") || true
  fail "file list differs from the expected one"
fi
# Every entry root's; the programs executable by all, nothing writable by others.
awk '$2 != "root/root" { exit 1 }' <<<"$listing" || fail "an entry not owned by root/root"
awk '$6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" { exit 1 }' <<<"$listing" || fail "a program without mode 755"
awk 'substr($1, 9, 1) == "w" { exit 1 }' <<<"$listing" || fail "an entry writable by others"

[ "$(dpkg-deb -f "$deb" Package)" = zandrel ] || fail "package name is not zandrel"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends does not name libc6: $depends"
dpkg-deb -f "$deb" Section Version Maintainer Depends

maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == "zandrel developers <"*">" ]] || fail "Maintainer does not name the project: $maintainer"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/logrotate.d/zandrel ||
  fail "/etc/logrotate.d/zandrel is not a conffile"

# The installed manual names the configuration directory of a /usr build,
# and the examples directory.
page=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/zandrel.1.gz | gzip -dc)
grep -qx '\.ds Sc /etc' <<<"$page" || fail "zandrel.1 does not name /etc"
grep -qx '\.ds Dd /usr/share/doc/zandrel/examples' <<<"$page" || fail "zandrel.1 does not name the examples"
# The example's log is the directory the package makes, and the rule rotates.
example=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zandrel/examples/zandrel.cfg)
grep -Eq '^log[[:space:]]+/var/log/fido/zandrel\.log$' <<<"$example" || fail "the example logs elsewhere"
rule=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/logrotate.d/zandrel)
grep -q '^/var/log/fido/zandrel\.log ' <<<"$rule" || fail "the logrotate rule does not name the example's log"

# ---- lintian ----

# Any error or warning fails the step; lower levels are shown. Accepted:
#   I binary-has-unneeded-section .comment: the compiler's version string,
#     which cpack's strip keeps; it costs a few bytes and nothing else.
# lintian warns that it runs as root here; CI has no other user.
lintian_args=(--fail-on error,warning --display-info --pedantic --color never)
status=0
lintian "${lintian_args[@]}" "$deb" || status=$?
[ "$status" -eq 0 ] || fail "lintian found errors or warnings (status $status)"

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

# A package left by an earlier run would make apt-get keep it.
if dpkg -s zandrel >/dev/null 2>&1; then apt-get purge -y zandrel; fi
had_log_dir=no
[ -e /var/log/fido ] && had_log_dir=yes
apt-get install -y "./$deb"

# The directory the example logs to; a sysop's own owner is left alone.
[ -d /var/log/fido ] && [ ! -L /var/log/fido ] || fail "no directory /var/log/fido after install"
if [ "$had_log_dir" = no ]; then
  [ "$(stat -c '%U:%G %a' /var/log/fido)" = "root:root 755" ] ||
    fail "/var/log/fido is $(stat -c '%U:%G %a' /var/log/fido)"
fi
dpkg-query -W -f='${Conffiles}\n' zandrel | grep -q '^ /etc/logrotate.d/zandrel ' ||
  fail "dpkg does not keep /etc/logrotate.d/zandrel as a conffile"
# logrotate reads the rule without a complaint (its own state, not the system's).
out=$(logrotate -d -s "$scratch/logrotate.state" /etc/logrotate.d/zandrel 2>&1) ||
  fail "logrotate -d: $out"
! grep -q '^error:' <<<"$out" || fail "logrotate -d: $out"

[ "$(command -v zandrel)" = /usr/bin/zandrel ] || fail "zandrel is not /usr/bin/zandrel"
[ "$(command -v vossek)" = /usr/bin/vossek ] || fail "vossek is not /usr/bin/vossek"

# --version and --help answer on standard output with status 0, in a
# directory without any configuration.
cd "$scratch"
version=$(env -u SEADOG -u BINKLEY -u ZANDREL zandrel --version) || fail "zandrel --version: status $?"
[ "$version" = "Zandrel; v.1.26a, Internet Message Header ReMapper" ] || fail "zandrel --version: $version"
version=$(env -u SEADOG -u BINKLEY -u ZANDREL vossek --version) || fail "vossek --version: status $?"
[ "$version" = "Vossek v.1.26a; Newsgroup Reply Remapper;" ] || fail "vossek --version: $version"
help=$(env -u SEADOG -u BINKLEY -u ZANDREL zandrel --help) || fail "zandrel --help: status $?"
grep -q '^usage: Zandrel' <<<"$help" || fail "zandrel --help: $help"
help=$(env -u SEADOG -u BINKLEY -u ZANDREL vossek --help) || fail "vossek --help: status $?"
grep -q '^usage: Vossek' <<<"$help" || fail "vossek --help: $help"

# The test suites run the installed programs: the package's hardened build
# must pass what the test build passes. The main workflow has built
# build/default; bring it up to date all the same.
(cd "$top"
 [ -f build/default/CMakeCache.txt ] || cmake --preset default
 cmake --build --preset default
 ZANDREL_BIN=/usr/bin/zandrel VOSSEK_BIN=/usr/bin/vossek \
   ctest --test-dir build/default --output-on-failure --no-tests=error -j 8) ||
  fail "the tests fail against the installed programs"

# With SEADOG and BINKLEY unset the programs read /etc/zandrel.cfg. Only
# tried when this machine has none of its own, which is left alone.
if [ ! -e /etc/zandrel.cfg ]; then
  mkdir "$scratch/netmail" "$scratch/work"
  printf 'mail %s\nlog %s\n' "$scratch/netmail" "$scratch/zandrel.log" >/etc/zandrel.cfg
  planted_config=yes
  status=0
  (cd "$scratch/work" && env -u SEADOG -u BINKLEY -u ZANDREL zandrel) 2>"$scratch/err" || status=$?
  cat "$scratch/err"
  [ $status -eq 0 ] && grep -q 'No messages to process' "$scratch/err" ||
    fail "installed zandrel did not read /etc/zandrel.cfg (status $status)"
  rm -f /etc/zandrel.cfg
  planted_config=no
else
  echo "/etc/zandrel.cfg exists here: the configuration directory check is skipped"
fi

# The example configuration, with only its mail key changed, remaps the demo's
# netmail and logs to /var/log/fido without a warning. Only tried when this
# machine keeps no such log of its own, which is left alone.
if [ ! -e /var/log/fido/zandrel.log ]; then
  mkdir "$scratch/example-netmail"
  cp "$top/example/netmail/"*.MSG "$scratch/example-netmail/"
  chmod u+w "$scratch/example-netmail/"*.MSG
  # The package's copy: images whose dpkg leaves out /usr/share/doc lack it.
  sed "s|^mail .*|mail      $scratch/example-netmail|" <<<"$example" >"$scratch/example.cfg"
  planted_log=yes
  status=0
  (cd "$scratch" && env -u SEADOG -u BINKLEY ZANDREL="$scratch/example.cfg" zandrel -s >/dev/null) \
    2>"$scratch/err" || status=$?
  cat "$scratch/err"
  [ $status -eq 0 ] || fail "zandrel with the installed example: status $status"
  ! grep -q 'zandrel.log' "$scratch/err" || fail "zandrel warned about its log"
  [ -s /var/log/fido/zandrel.log ] || fail "no remap lines in /var/log/fido/zandrel.log"
  cat /var/log/fido/zandrel.log
  rm -f /var/log/fido/zandrel.log
  planted_log=no
else
  echo "/var/log/fido/zandrel.log exists here: the example's log check is skipped"
fi
cd - >/dev/null

# ---- The manual pages ----

if command -v man >/dev/null && command -v groff >/dev/null; then
  for page in zandrel vossek; do
    warnings=$(groff -man -Tutf8 -ww -z "$build/man/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "$page.1 has groff warnings: $warnings"
    # Images whose dpkg leaves out /usr/share/man read the package's copy.
    if [ -f "/usr/share/man/man1/$page.1.gz" ]; then
      text=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man "$page" 2>&1) || fail "man $page: $text"
    else
      echo "/usr/share/man is left out by dpkg here: reading the built page"
      text=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$build/man/$page.1" 2>&1) || fail "man -l $page.1: $text"
    fi
    for want in NAME SYNOPSIS DESCRIPTION OPTIONS CONFIGURATION FILES 'EXIT STATUS' EXAMPLES '/etc/zandrel.cfg'; do
      grep -qF "$want" <<<"$text" || fail "man $page lacks $want"
    done
    head -12 <<<"$text"
  done
else
  echo "man-db is missing: manual pages not rendered"
fi

echo "package: all checks passed"
