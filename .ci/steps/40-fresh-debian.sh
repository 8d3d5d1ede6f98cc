#!/usr/bin/env bash
# CI: the project on a fresh Debian 12, as a newcomer and a sysop meet it.
# A minimal bookworm (debootstrap --variant=minbase, with systemd) is
# unpacked twice:
#  - root: ./setup demo, test, test-sanitize and package in /srv/zandrel,
#    each installing what it needs;
#  - an ordinary user: ./setup package in their home names one apt-get
#    line; root runs that line as printed; then the four commands pass as
#    that user without any other install.
# Then the first of them boots under systemd-nspawn -b, and the package
# goes through a sysop's year there: installed (nothing enabled), the
# timers enabled, a healthy and a failing run in the journal, the log
# readable by adm from its first line, a spool under /home through the
# guide's drop-in, an upgrade to a rebuilt package with a local version
# and changed units (no NeedDaemonReload), removal, reinstallation,
# purge (listings compared with those before installation) and a
# reinstallation after purge with nothing enabled.
#
# The bootstrap is cached (ZANDREL_CI_CACHE, /var/cache/zandrel-ci), and
# so are the packages apt fetches for the roots. ZANDREL_CI_KEEP set keeps
# the roots and the logs, for a look after a failure. When this machine cannot
# boot systemd in a container at all (tried on the unpacked root before
# anything of the project's is installed there), that part alone is
# skipped, saying why; any failure after a boot fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

export DEBIAN_FRONTEND=noninteractive
fail() {
  echo "fresh-debian: $*" >&2
  exit 1
}
note() { printf '\n=== fresh-debian: %s (%s s)\n' "$*" "$SECONDS"; }

# ---- The host's tools ----

tools=()
command -v debootstrap >/dev/null || tools+=(debootstrap)
command -v systemd-nspawn >/dev/null || tools+=(systemd-container)
if [ ${#tools[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${tools[@]}"
fi

cache=${ZANDREL_CI_CACHE:-/var/cache/zandrel-ci}
mkdir -p "$cache/archives/partial"
work=$(mktemp -d /var/tmp/zandrel-fresh.XXXXXX)
logs=$work/logs
mkdir "$logs"
booted_pid=""
cleanup() {
  local status=$?
  if [ -n "$booted_pid" ] && kill -0 "$booted_pid" 2>/dev/null; then
    kill -TERM "$booted_pid" 2>/dev/null || true
    wait "$booted_pid" 2>/dev/null || true
  fi
  if [ -n "${ZANDREL_CI_KEEP:-}" ]; then echo "fresh-debian: kept $work"; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT

# ---- The minimal bookworm, bootstrapped once a week ----

image=$cache/bookworm-minbase.tar
if [ ! -f "$image" ] || [ -n "$(find "$image" -mtime +6)" ]; then
  note "bootstrapping a minimal bookworm"
  rm -rf "$work/bootstrap"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus --cache-dir="$cache/archives" \
    bookworm "$work/bootstrap" http://deb.debian.org/debian >"$logs/debootstrap" 2>&1 ||
    { tail -30 "$logs/debootstrap"; fail "debootstrap failed"; }
  tar -C "$work/bootstrap" -cf "$image.new" .
  mv "$image.new" "$image"
  rm -rf "$work/bootstrap"
fi

# The source tree as git has it (what a clone holds), or as it stands.
copy_tree() {  # copy_tree DIRECTORY
  mkdir -p "$1"
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$top" ls-files -z --cached --others --exclude-standard |
      (cd "$top" && while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done) |
      tar -C "$top" --null -T - -cf - | tar -C "$1" -xf -
  else
    tar -C "$top" --exclude=./build --exclude='./obj-*' -cf - . | tar -C "$1" -xf -
  fi
}

unpack() {  # unpack NAME: a fresh root from the image, in $work/NAME
  mkdir "$work/$1"
  tar -C "$work/$1" -xf "$image"
  # apt keeps what it fetched in the cache shared by the roots.
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$work/$1/etc/apt/apt.conf.d/10keep"
}

# Runs a command in a root, not booted, with its output in a log of its
# own: the last lines shown when it fails. nspawn gives the command a
# clean environment; the apt cache is the shared one.
in_root() {  # in_root ROOT LOG [nspawn options] -- COMMAND...
  local root=$1 log=$logs/$2
  shift 2
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  local start=$SECONDS status=0
  systemd-nspawn -D "$root" --register=no --keep-unit --quiet --console=pipe \
    --bind="$cache/archives:/var/cache/apt/archives" "${options[@]}" -- "$@" </dev/null >"$log" 2>&1 || status=$?
  echo "  $(basename "$log"): status $status in $((SECONDS - start)) s"
  grep -E '^[0-9]+% tests passed|^setup: ' "$log" | sed 's/^/    /' || true
  if [ "$status" -ne 0 ] && [ -z "${expect_failure:-}" ]; then
    echo "---- the last lines of $(basename "$log"):"
    tail -60 "$log"
  fi
  return "$status"
}

# ---- As root on a fresh machine ----

note "root on a fresh bookworm"
unpack root
copy_tree "$work/root/srv/zandrel"
for workflow in demo test test-sanitize package; do
  in_root "$work/root" "root-$workflow" --chdir=/srv/zandrel -- ./setup "$workflow" ||
    fail "./setup $workflow as root on a fresh bookworm failed"
done
debs=("$work"/root/srv/zandrel/build/package/zandrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "./setup package as root left no single zandrel_*.deb"
first_deb=${debs[0]}
grep -q 'Zandrel; v\.' "$logs/root-demo" || fail "the demo showed no zandrel banner"

# ---- As an ordinary user on a fresh machine ----

note "an ordinary user on a fresh bookworm"
unpack user
in_root "$work/user" user-add -- useradd --create-home --shell /bin/bash builder
copy_tree "$work/user/home/builder/zandrel"
in_root "$work/user" user-own -- chown -R builder:builder /home/builder/zandrel
as_builder=(--chdir=/home/builder/zandrel --user=builder --setenv=HOME=/home/builder)
status=0
expect_failure=yes in_root "$work/user" user-needs "${as_builder[@]}" -- ./setup package || status=$?
[ "$status" -eq 1 ] || fail "./setup package as a user without the tools: status $status, not 1"
line=$(grep -A1 'As root, run' "$logs/user-needs" | tail -1 | sed 's/^  //')
echo "  the line it names: $line"
case $line in
  *"apt-get install "*build-essential*) ;;
  *) fail "./setup package as a user named no apt-get line with build-essential: $line" ;;
esac
in_root "$work/user" user-install -- /bin/sh -c "$line" || fail "the line ./setup printed failed as root: $line"
for workflow in demo test test-sanitize package; do
  in_root "$work/user" "user-$workflow" "${as_builder[@]}" -- ./setup "$workflow" ||
    fail "./setup $workflow as an ordinary user failed after the line it printed was run"
  ! grep -q 'needs packages this machine lacks' "$logs/user-$workflow" ||
    fail "./setup $workflow as a user still lacks packages after the line it printed"
done
rm -rf "$work/user"

# ---- The rebuilt package: a local version, changed units ----

# What a sysop's local rebuild looks like (dch --local +ci gives the same
# version): the upstream release with a suffix, built by ./setup package
# without its tests (they ran above), with every unit changed.
note "a rebuild with a local version and changed units"
rebuild=$work/root/srv/rebuild
copy_tree "$rebuild"
upstream=$(sed -n '1s/^zandrel (\([^)]*\)).*/\1/p' "$rebuild/debian/changelog")
[ -n "$upstream" ] || fail "no version in the first line of debian/changelog"
local_version=${upstream}+ci1
{
  printf 'zandrel (%s) bookworm; urgency=medium\n\n' "$local_version"
  printf '  * Local rebuild: the units changed, for the upgrade test.\n\n'
  printf ' -- CI <ci@example.org>  %s\n\n' "$(date -R)"
  cat "$rebuild/debian/changelog"
} >"$rebuild/debian/changelog.new"
mv "$rebuild/debian/changelog.new" "$rebuild/debian/changelog"
sed -i 's/^Description=.*/& (rebuilt)/' "$rebuild"/debian/*.service "$rebuild"/debian/*.timer
sed -i 's|^OnCalendar=\*:0/15$|OnCalendar=*:0/20|' "$rebuild"/debian/*.timer
grep -q 'OnCalendar=\*:0/20' "$rebuild/debian/zandrel.timer" || fail "the rebuild's timer did not change"
in_root "$work/root" rebuild --chdir=/srv/rebuild --setenv=DEB_BUILD_OPTIONS=nocheck \
  --setenv=DEB_BUILD_PROFILES=nocheck -- ./setup package || fail "the rebuild with version $local_version failed"
debs=("$rebuild"/build/package/zandrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "the rebuild left no single zandrel_*.deb"
second_deb=${debs[0]}
mkdir -p "$work/root/srv/debs"
cp "$first_deb" "$work/root/srv/debs/first.deb"
cp "$second_deb" "$work/root/srv/debs/second.deb"
# The version check refuses what is not the programs' release.
sed -i '1s/([^)]*)/(9.99)/' "$rebuild/debian/changelog"
status=0
expect_failure=yes in_root "$work/root" wrong-version --chdir=/srv/rebuild --setenv=DEB_BUILD_OPTIONS=nocheck \
  --setenv=DEB_BUILD_PROFILES=nocheck -- ./setup package || status=$?
[ "$status" -ne 0 ] && grep -q 'zandrel --version names release' "$logs/wrong-version" ||
  fail "a changelog entry for release 9.99 built (status $status)"
echo "  a changelog entry for another release stops the build, as it should"
rm -rf "$rebuild"

# ---- Under a booted systemd ----

note "booting the root under systemd-nspawn"
cp "$top/.ci/fresh-debian/sysop-year.sh" "$work/root/srv/sysop-year.sh"
cp "$top/doc/sysop-guide.md" "$work/root/srv/sysop-guide.md"
cp -r "$top/example" "$work/root/srv/example"
systemd-nspawn -D "$work/root" --register=no --keep-unit --quiet --console=pipe \
  --bind="$cache/archives:/var/cache/apt/archives" --boot </dev/null >"$logs/boot" 2>&1 &
booted_pid=$!
leader=""
for _ in $(seq 1 100); do
  leader=$(pgrep -P "$booted_pid" -x systemd || true)
  [ -n "$leader" ] && break
  kill -0 "$booted_pid" 2>/dev/null || break
  sleep 0.2
done
inside() { nsenter --target "$leader" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
state=""
if [ -n "$leader" ]; then
  state=$(timeout 120 nsenter --target "$leader" --all -- /bin/systemctl is-system-running --wait 2>&1 || true)
fi
case $state in
  running | degraded) ;;
  *)
    # Nothing of the project's is installed in the root yet: what failed
    # here is this machine's container support, not the package.
    echo "---- the container's output:"
    tail -30 "$logs/boot"
    echo
    echo "fresh-debian: SKIPPED the booted part: systemd did not boot in systemd-nspawn on this machine" \
         "(state: ${state:-no systemd process}); the package's life under systemd was not tried"
    exit 0
    ;;
esac
echo "  systemd in the container: $state"
[ "$state" = running ] || inside systemctl --failed --no-pager

start=$SECONDS
status=0
inside bash /srv/sysop-year.sh "$local_version" 2>&1 | tee "$logs/sysop-year" || status=$?
echo "  sysop-year: status $status in $((SECONDS - start)) s"
[ "$status" -eq 0 ] || fail "the package's year under systemd failed"
inside systemctl poweroff || true
for _ in $(seq 1 150); do
  kill -0 "$booted_pid" 2>/dev/null || break
  sleep 0.2
done
note "all passed"
