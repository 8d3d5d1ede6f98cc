#!/usr/bin/env bash
# CI: build the Debian package as doc/sysop-guide.md says, check what it holds,
# install it with apt-get and run what it installed: the programs, the
# compiled-in configuration directory and the manual pages.
set -euo pipefail
cd "$(dirname "$0")/../.."

export DEBIAN_FRONTEND=noninteractive
updated=no
apt_install() {
  if [ "$updated" = no ]; then
    apt-get update
    updated=yes
  fi
  apt-get install -y --no-install-recommends "$@"
}

# dpkg-shlibdeps computes the package's dependencies.
command -v dpkg-shlibdeps >/dev/null || apt_install dpkg-dev
# The manual checks need man-db (and groff-base with it); without them the
# rest still runs.
if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
  apt_install man-db groff-base || echo "man-db not installable: manual pages are not rendered"
fi

fail() {
  echo "package: $*" >&2
  exit 1
}

build=build/package
rm -rf "$build"
# -O2 with debug information, as Debian builds; cpack strips the programs.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DZANDREL_BUILD_TESTS=OFF -DZANDREL_BUILD_BENCH=OFF
cmake --build "$build"
(cd "$build" && cpack -G DEB)
debs=("$build"/zandrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one zandrel_*.deb in $build"
deb=${debs[0]}
echo "built $deb"

# ---- What the package holds ----

expected='./usr/
./usr/bin/
./usr/bin/vossek
./usr/bin/zandrel
./usr/share/
./usr/share/doc/
./usr/share/doc/zandrel/
./usr/share/doc/zandrel/zandrel.cfg
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/vossek.1
./usr/share/man/man1/zandrel.1'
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

# The installed manual names the configuration directory of a /usr build.
page=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/zandrel.1)
grep -qx '\.ds Sc /etc' <<<"$page" || fail "zandrel.1 does not name /etc"

# ---- Installing it ----

scratch=$(mktemp -d)
planted_config=no
cleanup() {
  [ "$planted_config" = yes ] && rm -f /etc/zandrel.cfg
  rm -rf "$scratch"
  dpkg -s zandrel >/dev/null 2>&1 && apt-get remove -y zandrel >/dev/null
  return 0
}
trap cleanup EXIT

# A package left by an earlier run would make apt-get keep it.
if dpkg -s zandrel >/dev/null 2>&1; then apt-get remove -y zandrel; fi
apt-get install -y "./$deb"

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
cd - >/dev/null

# ---- The manual pages ----

if command -v man >/dev/null && command -v groff >/dev/null; then
  for page in zandrel vossek; do
    warnings=$(groff -man -Tutf8 -ww -z "$build/man/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "$page.1 has groff warnings: $warnings"
    # Images whose dpkg leaves out /usr/share/man read the package's copy.
    if [ -f "/usr/share/man/man1/$page.1" ]; then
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
