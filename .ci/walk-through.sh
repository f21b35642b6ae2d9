#!/usr/bin/env bash
# The walk-through of examples/crashmail/README.md, its three sh blocks as
# written there, run as root: from the packages to the timer enabled and
# binkd's configuration holding the set-up's lines, with one packet dropped
# into the inbound between the first two blocks, which must leave for
# OTHERNET. Then one run of the gate the way dorvane-gate@.service makes
# it, under as much of the unit's sandbox as applies without systemd as
# PID 1. The sysop's guide (docs/setup.md, "Set up a gateway in ten
# minutes") must give the same three blocks.
#
#   .ci/walk-through.sh DEB USER [PREFIX]
#
# USER is the mailer's user the blocks name (ftn in them), PREFIX a
# directory the blocks' /var and /etc paths are moved below (none: the
# real ones), so that the walk runs both where the user exists already
# (binkd's ftn) and where it does not. Only a download path is filled in
# and, without a PREFIX, the user's name; with one, the paths of the
# copied configuration files are moved as a sysop would edit them, and
# drive C is the PREFIX. Where systemd is not running, the timer is enabled
# without --now and binkd is not restarted.
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/ci-lib.sh
deb=$1 user=$2 prefix=${3:-}
readme=examples/crashmail/README.md

sh_block() {  # sh_block N: the Nth sh block of standard input
  awk -v n="$1" '/^```sh$/ { if (++k == n) { on = 1; next } }
                 /^```$/ { on = 0 } on'
}
readme_block() { sh_block "$1" <"$readme"; }
ten_minutes=$(awk '/^## Set up a gateway in ten minutes$/ { on = 1; next }
                   /^## / { on = 0 } on' docs/setup.md)
for n in 1 2 3; do
  [ -n "$(readme_block "$n")" ] &&
    [ "$(readme_block "$n")" = "$(sh_block "$n" <<<"$ten_minutes")" ] ||
    fail "docs/setup.md's ten-minute walk-through and $readme differ in sh block $n"
done

# The blocks for USER and PREFIX: the user's name where the blocks name the
# user ftn (not in paths), the /var and /etc paths below PREFIX.
for_walk() {
  sed -E -e "s#(^|[^/~[:alnum:]_-])ftn([^[:alnum:]_-]|$)#\1$user\2#g" \
         -e "s#(^|[^[:alnum:]_./-])/(var|etc)/#\1$prefix/\2/#g" \
         -e "s#(^|[^/~[:alnum:]_-])ftn([^[:alnum:]_-]|$)#\1$user\2#g"
}
gate_dir=$prefix/var/lib/ftn spool=$prefix/var/spool/ftn
binkd_cfg=$prefix/etc/binkd/binkd.cfg
dropin=$prefix/etc/systemd/system/binkd.service.d/dorvane.conf

# Only a machine whose set-up directories hold nothing yet: the walk
# removes what it made.
for d in "$gate_dir" "$spool/inbound" "$spool/out" "$spool/netmail" "$prefix/var/log/ftn"; do
  if [ -n "$(ls -A "$d" 2>/dev/null)" ]; then
    echo "SKIP: the walk-through as $user: $d holds files already"
    exit 0
  fi
done
user_existed=no
getent passwd "$user" >/dev/null && user_existed=yes
echo "+ the walk-through of $readme as $user${prefix:+ below $prefix} (the user exists already: $user_existed)"

binkd_saved=$(mktemp /tmp/dorvane-walk-binkd-XXXXXX)
cp /etc/binkd/binkd.cfg "$binkd_saved"
made=()
for d in "$gate_dir" "$spool/inbound" "$spool/out" "$spool/tmp" "$spool/netmail" \
         "$spool/bad" "$prefix/var/log/ftn"; do
  [ -e "$d" ] || made+=("$d")
done
walk_cleanup() {
  systemctl disable "dorvane-gate@$user.timer" >/dev/null 2>&1 || true
  if [ -z "$prefix" ]; then
    cp "$binkd_saved" /etc/binkd/binkd.cfg
    rm -f "$dropin"
    rmdir "$(dirname "$dropin")" 2>/dev/null || true
    # What the walk put into the directories it did not make.
    rm -rf "$gate_dir"/* "$spool"/inbound/* "$spool"/out/* "$spool"/tmp/* \
           "$spool"/netmail/* "$spool"/bad/* "$prefix"/var/log/ftn/*
  fi
  rm -f "$binkd_saved" "${marker:-}" "${syscalls:-}"
  [ ${#made[@]} -eq 0 ] || rm -rf "${made[@]}"
  [ -z "$prefix" ] || rm -rf "$prefix"
  if [ "$user_existed" = no ] && [ "$user" != ftn ]; then
    deluser --system "$user" >/dev/null 2>&1 || true
    delgroup --system "$user" >/dev/null 2>&1 || true
  fi
}
trap walk_cleanup EXIT

# drop_packet DEST NAME SUBJECT TEXT: a packet from 1:2/3 for the gate, in
# the inbound as the mailer would leave it, with netmail for DEST in
# OTHERNET.
drop_packet() {
  local text
  text=$(mktemp /tmp/dorvane-walk-XXXXXX)
  printf '\001DOMAIN OTHERNET %s FIDONET 1:2/3\r%s\r' "$1" "$4" >"$text"
  crashwrite DIR "$spool/inbound" FROMNAME "Ann Sender" FROMADDR 1:2/3 \
    TONAME "$2" TOADDR 1:100/200 SUBJECT "$3" TEXT "$text" >/dev/null
  rm -f "$text"
  chown -R "$user:$user" "$spool/inbound"
}

if [ -n "$prefix" ]; then
  mkdir -p "$prefix/etc/binkd"
  cp /etc/binkd/binkd.cfg "$binkd_cfg"
fi
first=$(readme_block 1 | for_walk | sed "s#^dpkg -i dorvane_[^ ]*\.deb#dpkg -i $deb#")
second=$(readme_block 2 | for_walk |
  sed -e "s#/path/to/NODELIST\.365#$PWD/tests/tosser/fixtures/fidonet.lst#" \
      -e "s#/path/to/OTHERNET\.123#$PWD/tests/tosser/fixtures/othernet.lst#")
third=$(readme_block 3 | for_walk)
if [ "$(ps -p 1 -o comm=)" != systemd ]; then
  echo "(systemd is not running here: the timer is enabled, not started, and binkd is not restarted)"
  second=$(sed -e 's/^systemctl enable --now /systemctl enable /' <<<"$second")
  third=$(sed -e '/^systemctl /d' <<<"$third")
fi
grep -q '^apt-get install ' <<<"$first" && grep -q '^systemctl enable ' <<<"$second" &&
  grep -q 'binkd.cfg' <<<"$third" ||
  fail "$readme does not walk from apt-get install to the timer and binkd"

bash -euxo pipefail -c "$first" >/dev/null
getent passwd "$user" >/dev/null || fail "the walk made no user $user"
if [ "$user_existed" = yes ]; then
  echo "the user $user was there already: $(getent passwd "$user")"
fi
if [ -n "$prefix" ]; then
  # What a sysop would edit: the copied files' paths, below the prefix.
  sed -i "s#\"/var/#\"$prefix/var/#g" "$gate_dir/crashmail.prefs"
  sed -i -E "s#([ \t])/var/#\1$prefix/var/#g" "$gate_dir/dorvane.cfg"
  export DORVANE_DRIVE_C=$prefix
fi
drop_packet "7:1/2" "Bob" "walk-through" "From the walk-through."
walk_output=$(bash -euo pipefail -c "$second" 2>&1) ||
  fail "the walk-through's second block failed:
$walk_output"
grep -qF 'exit status 0' <<<"$walk_output" ||
  fail "dorvane-check --strict --dry-run did not pass in the walk-through:
$walk_output"
[ -L "/etc/systemd/system/timers.target.wants/dorvane-gate@$user.timer" ] ||
  fail "the walk-through did not enable dorvane-gate@$user.timer"
packets=("$spool"/out/othernet.007/*.out)
[ -f "${packets[0]}" ] && python3 tests/tosser/packet_reader.py "${packets[@]}" |
  grep -q 'walk-through' ||
  fail "the walk-through's message did not leave for OTHERNET:
$walk_output"
rm -f "${packets[@]}"

bash -euxo pipefail -c "$third" >/dev/null
grep -q '^exec ".*/var/lib/ftn/gate"' "$binkd_cfg" ||
  fail "$binkd_cfg has no exec line for the gate after the walk"
[ -z "$(grep -E '^(address|domain|inbound|node|exec)[[:space:]]' "$binkd_cfg" |
        grep -v -e 'fidonet\|othernet\|/var/spool/ftn/inbound\|/var/lib/ftn/gate')" ] ||
  fail "$binkd_cfg keeps lines of its own beside the set-up's"
grep -qxF 'ReadWritePaths=/var/log/ftn/' "$dropin" ||
  fail "the walk did not install binkd's drop-in as $dropin"
if [ -z "$prefix" ]; then
  # binkd reads the configuration as the walk left it.
  binkd_check=$(runuser -u "$user" -- binkd -d "$binkd_cfg" 2>&1) ||
    fail "binkd rejects $binkd_cfg: $binkd_check"
  ! grep -q 'error in configuration' <<<"$binkd_check" ||
    fail "binkd rejects $binkd_cfg: $binkd_check"
fi

# One more run the way dorvane-gate@USER.service makes it, with a new
# packet: as USER, in the unit's WorkingDirectory, with its ExecStart, its
# UMask, NoNewPrivileges and empty capability set, and, where a mount
# namespace may be made here, ProtectSystem=strict with its ReadWritePaths,
# PrivateTmp and PrivateNetwork; its system-call filter is compared with
# the calls strace sees. (Its device policy and the kernel and /proc
# protections need systemd as PID 1.)
unit=/usr/lib/systemd/system/dorvane-gate@.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
work_dir=$prefix$(sed -n 's/^WorkingDirectory=//p' "$unit")
umask_value=$(sed -n 's/^UMask=//p' "$unit")
read -r -a rw_paths <<<"$(sed -n 's/^ReadWritePaths=//p' "$unit")"
drop_packet "7:1/7" "Dee" "under the unit" "Under the unit."
marker=$(mktemp /tmp/dorvane-walk-marker-XXXXXX)
sleep 1  # the files the gate writes from now on are newer than the marker
sandbox="mount --make-rprivate / && mount --bind / / && mount -o remount,bind,ro / &&"
sandbox+=" mount -t tmpfs -o mode=1777 tmpfs /tmp &&"
for p in "${rw_paths[@]}"; do
  sandbox+=" mount --bind $prefix$p $prefix$p && mount -o remount,bind,rw $prefix$p &&"
done
# The working directory is entered in the new mounts, not kept from the old.
sandbox+=" cd $work_dir &&"
privileges=(setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs
            --inh-caps=-all --bounding-set=-all)
# The system calls of the run, for the unit's filter, which needs systemd
# to be applied: strace counts them (its summary goes where the gate may
# write).
traced=()
syscalls=$spool/tmp/gate.syscalls
if command -v strace >/dev/null; then
  traced=(strace -f -qq -c -o "$syscalls")
fi
if unshare --mount --net true 2>/dev/null; then
  echo "(the gate runs with ProtectSystem=strict, ReadWritePaths, PrivateTmp and PrivateNetwork emulated in namespaces)"
  unit_output=$(cd "$work_dir" && umask "$umask_value" &&
    unshare --mount --net sh -c "$sandbox exec \"\$@\"" sh \
      "${privileges[@]}" env DORVANE_DRIVE_C="${DORVANE_DRIVE_C:-/}" "${traced[@]}" $exec_start 2>&1) ||
    fail "the unit's ExecStart ($exec_start) failed in $work_dir:
$unit_output"
else
  echo "(no mount namespace here: the gate runs without ProtectSystem, PrivateTmp, PrivateNetwork)"
  unit_output=$(cd "$work_dir" && umask "$umask_value" &&
    "${privileges[@]}" env DORVANE_DRIVE_C="${DORVANE_DRIVE_C:-/}" "${traced[@]}" $exec_start 2>&1) ||
    fail "the unit's ExecStart ($exec_start) failed in $work_dir:
$unit_output"
fi
! grep -q '^gate: ' <<<"$unit_output" || fail "the gate complained under the unit:
$unit_output"
packets=("$spool"/out/othernet.007/*.out)
[ -f "${packets[0]}" ] && python3 tests/tosser/packet_reader.py "${packets[@]}" |
  grep -q 'under the unit' ||
  fail "the message did not leave for OTHERNET under the unit:
$unit_output"
# Every system call the run made is one the unit's SystemCallFilter lets
# through (its groups expanded as systemd-analyze lists them).
if [ ${#traced[@]} -gt 0 ]; then
  filter=$(sed -n 's/^SystemCallFilter=//p' "$unit")
  refused=$(systemd-analyze syscall-filter 2>/dev/null | python3 -c '
import re, sys
groups, name = {}, None
for line in sys.stdin:
    if line.startswith("@"):
        name = line.split()[0]
        groups[name] = []
    elif name and line.strip() and not line.strip().startswith("#"):
        groups[name].append(line.split()[0])
def expand(item, seen=()):
    if not item.startswith("@"):
        return {item}
    return set().union(*(expand(i) for i in groups[item] if i not in seen))
# The unit allows first, so each later line adds to what is allowed, or,
# after "~", takes away from it.
allowed = set()
for assignment in sys.argv[1].split("\n"):
    words = assignment.split()
    if words and words[0].startswith("~"):
        allowed -= set().union(*(expand(w) for w in [words[0][1:]] + words[1:]))
    elif words:
        allowed |= set().union(*(expand(w) for w in words))
with open(sys.argv[2]) as f:
    used = {line.split()[-1] for line in f
            if re.match(r"\s*[0-9.]+\s+[0-9.]+\s+\d+\s+\d+", line)}
used.discard("total")
print(" ".join(sorted(s for s in used if s not in allowed)))
' "$filter" "$syscalls")
  count=$(grep -cE '^ *[0-9.]+ +[0-9.]+ +[0-9]+ +[0-9]+' "$syscalls" || true)
  rm -f "$syscalls"
  [ "$count" -gt 0 ] || fail "strace counted no system calls of the gate"
  [ -z "$refused" ] || fail "the gate makes system calls the unit's filter refuses: $refused"
  echo "(the gate's $count kinds of system call all pass the unit's SystemCallFilter)"
fi
# Both logs were written under the unit: the gateway's has the message.
log_dir=$prefix/var/log/ftn
grep -q 'gated into OTHERNET, to 7:1/7' "$log_dir/dorvane.log" ||
  fail "the gateway's log has no line for the message gated under the unit"
[ "$log_dir/crashmail.log" -nt "$marker" ] ||
  fail "crashmail did not write its log under the unit"
# Nothing the gate wrote is for others.
others=$(find "$spool" "$prefix/var/log/ftn" "$gate_dir" -type f -newer "$marker" \
           -perm /o=rwx 2>/dev/null | head)
written=$(find "$spool" "$prefix/var/log/ftn" "$gate_dir" -type f -newer "$marker" | wc -l)
rm -f "$marker"
[ -z "$others" ] || fail "the gate wrote files others may use: $others"
[ "$written" -gt 0 ] || fail "the gate wrote nothing under the unit"
echo "The walk-through ran as $user: dorvane-check passed, the message left, the timer was enabled, binkd got its lines, the gate ran as its unit runs it."
