#!/usr/bin/env bash
# Run by .ci/steps/40-fresh-debian.sh inside a booted bookworm: the
# package's life under a running systemd, as a sysop lives it. The packages
# are /srv/debs/first.deb and /srv/debs/second.deb (a rebuild with the
# local version given as $1 and every unit changed); the guide and the
# demo's messages are in /srv.
set -euo pipefail
local_version=$1
first=/srv/debs/first.deb
second=/srv/debs/second.deb
guide=/srv/sysop-guide.md
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "sysop-year: $*" >&2
  exit 1
}
step() { printf '\n--- %s\n' "$*"; }

area=/var/spool/ftn/news/comp.os.linux
instance=$(systemd-escape --path "$area")
ours=(zandrel.service zandrel.timer "vossek@$instance.service" "vossek@$instance.timer")

# Every file of the system, but what changes by itself (journal, caches,
# apt's and dpkg's own records, the run-time state of systemd).
listing() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /srv \) -prune -o -print 2>/dev/null |
    grep -Ev '^/var/(cache|tmp|backups|lib/(apt|dpkg|ucf|man-db|systemd/(catalog|random-seed|timers)))(/|$)|^/var/log/(journal|apt|dpkg\.log|alternatives\.log|lastlog|wtmp|btmp)(/|$)|^/(run|tmp)(/|$)|^/root/\.' |
    sort
}
# The links in /etc/systemd/system that name one of the package's units or
# an instance of its templates.
unit_links() {
  find /etc/systemd/system -type l \( -name 'zandrel.*' -o -name 'vossek@*' \) | sort
}
property() { systemctl show -P "$2" "$1"; }
# What the program said in the journal in the last run of a unit (its
# standard error, under the program's name). journald reads a service's
# standard error on its own time: a line the run wrote is waited for (at
# most 10 s) when `want` names it.
said_by() {  # said_by UNIT PROGRAM [WANT]
  local run text
  run=$(property "$1" InvocationID)
  [ -n "$run" ] || fail "$1 has no last run"
  for _ in $(seq 1 50); do
    journalctl --sync
    text=$(journalctl -q -o cat "_SYSTEMD_INVOCATION_ID=$run" "SYSLOG_IDENTIFIER=$2")
    { [ -z "${3:-}" ] || grep -qxF "$3" <<<"$text"; } && break
    sleep 0.2
  done
  printf '%s' "$text"
}
# None of the package's units is active, failed or waiting for a reload.
nothing_running() {
  local unit
  for unit in "${ours[@]}"; do
    [ "$(property "$unit" ActiveState)" = inactive ] || fail "$unit is $(property "$unit" ActiveState) $*"
  done
  if systemctl --failed --plain --no-legend | grep -E 'zandrel|vossek'; then fail "units of the package failed $*"; fi
}
# The timers are disabled, as the package ships them (or a purge leaves them).
nothing_enabled() {
  local unit
  for unit in zandrel.timer "vossek@$instance.timer"; do
    [ "$(systemctl is-enabled "$unit" || true)" = disabled ] || fail "$unit is $(systemctl is-enabled "$unit") $*"
  done
}
no_reload_needed() {
  local unit
  for unit in "${ours[@]}"; do
    [ "$(property "$unit" NeedDaemonReload)" = no ] || fail "$unit needs a daemon-reload $*"
  done
}
# The fenced block of the guide that holds the given line.
guide_block() {
  awk -v want="$1" '/^```/ { if (inside) { if (found) { printf "%s", block; exit } block = ""; found = 0 } inside = !inside; next }
    inside { block = block $0 "\n"; if ($0 == want) found = 1 }' "$guide"
}

step "the dependencies first, so that the listings differ only by the package"
apt-get update -q >/dev/null
apt-get satisfy -y -q --no-install-recommends "$(dpkg-deb -f "$first" Depends)" >/dev/null
getent passwd ftn >/dev/null && fail "a user ftn before the package made one"
# A member of adm, who reads the log.
useradd --no-create-home --groups adm auditor
listing >/srv/before
[ -z "$(unit_links)" ] || fail "links of the package's units before it was installed: $(unit_links)"

step "installed: nothing enabled, nothing started"
apt-get install -y -q "$first"
nothing_enabled "after installation"
nothing_running "after installation"
[ "$(stat -c '%U:%G %a' /var/log/zandrel)" = "ftn:adm 2750" ] ||
  fail "/var/log/zandrel is $(stat -c '%U:%G %a' /var/log/zandrel)"
[ "$(stat -c '%U %a' /run/zandrel)" = "ftn 755" ] || fail "/run/zandrel is $(stat -c '%U %a' /run/zandrel)"

step "the spool and the configuration, the timers enabled as the guide says"
mkdir -p /var/spool/ftn/netmail "$area"
cp /srv/example/netmail/*.MSG /var/spool/ftn/netmail/
cp /srv/example/newsgroup/*.MSG "$area/"
chmod -R u+w /var/spool/ftn
chown -R ftn:ftn /var/spool/ftn
cp /usr/share/doc/zandrel/examples/zandrel.cfg /etc/zandrel.cfg
grep -Eq '^mail[[:space:]]+/var/spool/ftn/netmail$' /etc/zandrel.cfg || fail "the example's netmail directory moved"
systemctl enable --now zandrel.timer
systemctl enable --now "vossek@$instance.timer"
# The guide's drop-in for an area's newsgroup name: the sysop's, kept on purge.
mkdir -p "/etc/systemd/system/vossek@$instance.service.d"
printf '[Service]\nEnvironment=NEWSGROUP=comp.os.linux\n' >"/etc/systemd/system/vossek@$instance.service.d/override.conf"
systemctl daemon-reload
for unit in zandrel.timer "vossek@$instance.timer"; do
  [ "$(systemctl is-active "$unit")" = active ] || fail "$unit is not active after enable --now"
done
systemctl list-timers --all --no-pager | grep -E 'zandrel|vossek' || fail "no timer of the package is listed"

step "a healthy run: the log, and nothing in the journal"
rm -f /var/log/zandrel/zandrel.log
systemctl start zandrel.service "vossek@$instance.service" || fail "a healthy run failed"
[ "$(property zandrel.service ExecMainStatus)" = 0 ] || fail "zandrel.service ended with $(property zandrel.service ExecMainStatus)"
said=$(said_by zandrel.service zandrel)$(said_by "vossek@$instance.service" vossek)
[ -z "$said" ] || fail "a healthy run left lines in the journal: $said"
[ "$(stat -c '%U:%G %a' /var/log/zandrel/zandrel.log)" = "ftn:adm 640" ] ||
  fail "the log of the unit's run is $(stat -c '%U:%G %a' /var/log/zandrel/zandrel.log)"
grep -q 'comp.os.linux' "$area"/*.MSG || fail "vossek's run did not use the drop-in's newsgroup name"
# A member of adm reads the first line.
first_line=$(runuser -u auditor -- head -1 /var/log/zandrel/zandrel.log) || fail "adm cannot read the log the unit made"
[ -n "$first_line" ] || fail "the log of the unit's run is empty"
echo "adm reads: $first_line"
# A run as root makes the log for ftn and adm, also under umask 077.
rm /var/log/zandrel/zandrel.log
cp /srv/example/netmail/*.MSG /var/spool/ftn/netmail/
chown ftn:ftn /var/spool/ftn/netmail/*.MSG
chmod u+w /var/spool/ftn/netmail/*.MSG
(umask 077 && ZANDREL=/etc/zandrel.cfg zandrel --quiet) || fail "zandrel as root: status $?"
[ "$(stat -c '%U:%G %a' /var/log/zandrel/zandrel.log)" = "ftn:adm 640" ] ||
  fail "the log of root's run is $(stat -c '%U:%G %a' /var/log/zandrel/zandrel.log)"
runuser -u auditor -- head -1 /var/log/zandrel/zandrel.log >/dev/null || fail "adm cannot read the log root made"

step "a failing run: its reason in the journal, its status in systemd"
mv /var/spool/ftn/netmail /var/spool/ftn/netmail.away
! systemctl start zandrel.service 2>/dev/null || fail "zandrel.service passed without its netmail directory"
[ "$(property zandrel.service ExecMainStatus)" = 3 ] || fail "zandrel.service ended with $(property zandrel.service ExecMainStatus), not 3"
reason="zandrel: cannot read directory /var/spool/ftn/netmail: No such file or directory"
said=$(said_by zandrel.service zandrel "$reason")
echo "the journal: $said"
[ "$said" = "$reason" ] || fail "the journal does not give the failing run's reason: $said"
mv /var/spool/ftn/netmail.away /var/spool/ftn/netmail
systemctl reset-failed zandrel.service

step "a spool elsewhere, through the guide's drop-ins, written as the guide gives them"
for block in 'ReadWritePaths=/srv/fido' 'BindPaths=/home/fido'; do
  dropin=$(guide_block "$block")
  [ -n "$dropin" ] || fail "the guide gives no drop-in with $block"
  spool=${block#*=}
  mkdir -p "$spool/netmail"
  cp /srv/example/netmail/*.MSG "$spool/netmail/"
  chmod -R u+w "$spool"
  chown -R ftn:ftn "$spool"
  sed -i "s|^mail .*|mail      $spool/netmail|" /etc/zandrel.cfg
  # Without it the sandbox keeps the run out (the drop-in is what counts):
  # /srv is read-only for it, /home hidden.
  ! systemctl start zandrel.service 2>/dev/null || fail "zandrel.service did its work in $spool without the drop-in"
  systemctl reset-failed zandrel.service
  cp /srv/example/netmail/*.MSG "$spool/netmail/"
  mkdir -p /etc/systemd/system/zandrel.service.d
  printf '%s\n' "$dropin" >/etc/systemd/system/zandrel.service.d/spool.conf
  systemctl daemon-reload
  systemctl start zandrel.service || fail "zandrel.service failed on $spool with the guide's drop-in: $dropin"
  diff -rq /srv/example/netmail "$spool/netmail" >/dev/null && fail "zandrel did not remap $spool/netmail"
  echo "$spool: remapped with the drop-in"
  printf '%s\n' "$dropin" | sed 's/^/    /'
  rm -r /etc/systemd/system/zandrel.service.d "$spool"
done
sed -i "s|^mail .*|mail      /var/spool/ftn/netmail|" /etc/zandrel.cfg
systemctl daemon-reload

step "upgrade to $local_version, with changed units: the new definitions live"
# The earlier packages' log directory, 0750: the upgrade makes it setgid.
dpkg-statoverride --remove /var/log/zandrel
dpkg-statoverride --update --add ftn adm 0750 /var/log/zandrel
apt-get install -y -q "$second"
[ "$(dpkg-query -W -f='${Version}' zandrel)" = "$local_version" ] || fail "the upgrade did not install $local_version"
no_reload_needed "after the upgrade"
for unit in "${ours[@]}"; do
  case $(property "$unit" Description) in
    *"(rebuilt)") ;;
    *) fail "$unit still runs the old definition: $(property "$unit" Description)" ;;
  esac
done
for unit in zandrel.timer "vossek@$instance.timer"; do
  [ "$(systemctl is-active "$unit")" = active ] || fail "$unit is not active after the upgrade"
  property "$unit" TimersCalendar | grep -q 'OnCalendar=\*-\*-\* \*:00/20:00' || fail "$unit keeps its old calendar: $(property "$unit" TimersCalendar)"
done
[ "$(stat -c '%U:%G %a' /var/log/zandrel)" = "ftn:adm 2750" ] ||
  fail "/var/log/zandrel is $(stat -c '%U:%G %a' /var/log/zandrel) after the upgrade"
# The program keeps its own release; the package's is the local one.
zandrel --version | grep -q "^Zandrel; v\.${local_version%%+*}, " || fail "zandrel --version: $(zandrel --version)"
systemctl start zandrel.service || fail "zandrel.service failed after the upgrade"

step "removal: everything stopped, nothing failed"
apt-get remove -y -q zandrel
nothing_running "after removal"
systemctl list-units --all --no-pager 'zandrel*' 'vossek@*' || true

step "installed again: the timers the sysop enabled run again"
apt-get install -y -q "$second"
for unit in zandrel.timer "vossek@$instance.timer"; do
  [ "$(systemctl is-enabled "$unit")" = enabled ] || fail "$unit is $(systemctl is-enabled "$unit") after reinstallation"
  [ "$(systemctl is-active "$unit")" = active ] || fail "$unit is not active after reinstallation"
done
no_reload_needed "after reinstallation"
systemctl start zandrel.service "vossek@$instance.service" || fail "a run after reinstallation failed"

step "purge: no link of the package's units is left, the sysop's drop-in is"
apt-get purge -y -q zandrel
[ -z "$(unit_links)" ] || fail "the purge left links of the package's units: $(unit_links)"
[ -f "/etc/systemd/system/vossek@$instance.service.d/override.conf" ] || fail "the purge removed the sysop's drop-in"
rm -r "/etc/systemd/system/vossek@$instance.service.d" /etc/zandrel.cfg /var/spool/ftn
systemctl daemon-reload
nothing_running "after the purge"
listing | diff /srv/before - || fail "the purge left the lines marked > above behind (or removed those marked <)"
# ftn stays, as other FidoNet software shares it.
getent passwd ftn >/dev/null || fail "the purge removed the user ftn"

step "installed after the purge: nothing enabled"
apt-get install -y -q "$second"
nothing_enabled "after purge and installation"
nothing_running "after purge and installation"
[ -z "$(unit_links)" ] || fail "links of the package's units after purge and installation: $(unit_links)"
apt-get purge -y -q zandrel
listing | diff /srv/before - || fail "the second purge left the lines marked > above behind"

echo
echo "sysop-year: all passed"
