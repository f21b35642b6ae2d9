#!/usr/bin/env bash
# The round trip through a real *.msg tosser: installs crashmail and the
# Debian package (built with CPack as .ci/package-test.sh builds it), tests
# the round trip's packet reader, then runs the round trip with the
# installed dorvane, dorvane-nodelist and dorvane-check, from the installed
# crashmail set-up. The package is purged again at the end, also when a
# step fails.
#
#   .ci/tosser-roundtrip.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/ci-lib.sh
build_dir=${1:-build-package}

apt_install crashmail binkd python3
echo "+ packet reader tests"
(cd tests/tosser && python3 -m unittest -q packet_reader_test)

echo "+ building the Debian package in $build_dir"
build_deb "$build_dir"
purge_dorvane
install_deb "$DEB"

# The round trip runs from the installed set-up, which must be
# examples/crashmail byte for byte.
setup=/usr/share/doc/dorvane/examples/crashmail
diff -r examples/crashmail "$setup" || fail "$setup is not examples/crashmail"
echo "+ tests/tosser/roundtrip.py with /usr/bin/dorvane, from $setup"
python3 tests/tosser/roundtrip.py --bin-dir /usr/bin --setup "$setup"

# Three systems, each with its own binkd and crashmail, the middle one the
# installed set-up with its binkd example, run as the set-up's user ftn
# (the package makes it where binkd has not): the whole test runs as that
# user, from a copy of the tests it can read.
binkd_example=/usr/share/doc/dorvane/examples/binkd
diff -r examples/binkd "$binkd_example" || fail "$binkd_example is not examples/binkd"
id ftn >/dev/null 2>&1 || fail "installing the package made no user ftn"
stack_copy=$(mktemp -d /tmp/dorvane-stack-tests-XXXXXX)
cp -r tests/stack tests/tosser "$stack_copy/"
chmod -R a+rX "$stack_copy"
echo "+ tests/stack/three_systems.py as ftn, from $setup and $binkd_example"
(cd "$stack_copy" && setpriv --reuid=ftn --regid=ftn --init-groups \
   env HOME="$stack_copy" python3 stack/three_systems.py --bin-dir /usr/bin \
   --setup "$setup" --binkd "$binkd_example") || {
  rm -rf "$stack_copy"; fail "the three-system test failed"; }
rm -rf "$stack_copy"

# The walk-through of examples/crashmail/README.md, its two sh blocks as
# written there, run as root on this machine: from dpkg -i to the timer
# enabled, with one packet dropped into the inbound between the blocks,
# which must leave for OTHERNET. Only a download path is filled in, and,
# where systemd is not running, the timer is enabled without --now and not
# listed. Skipped, saying why, where the mailer's user ftn or the set-up's
# directories exist already. The sysop's guide (docs/setup.md, "Set up a
# gateway in ten minutes") must give the same two blocks.
readme=examples/crashmail/README.md
walk_dirs=(/var/lib/ftn /var/spool/ftn /var/log/ftn)
sh_block() {  # sh_block N: the Nth sh block of standard input
  awk -v n="$1" '/^```sh$/ { if (++k == n) { on = 1; next } }
                 /^```$/ { on = 0 } on'
}
readme_block() { sh_block "$1" <"$readme"; }
ten_minutes=$(awk '/^## Set up a gateway in ten minutes$/ { on = 1; next }
                   /^## / { on = 0 } on' docs/setup.md)
for n in 1 2; do
  [ -n "$(readme_block "$n")" ] &&
    [ "$(readme_block "$n")" = "$(sh_block "$n" <<<"$ten_minutes")" ] ||
    fail "docs/setup.md's ten-minute walk-through and $readme differ in sh block $n"
done
walk_cleanup() {
  systemctl disable 'dorvane-gate@ftn.timer' >/dev/null 2>&1 || true
  if id ftn >/dev/null 2>&1; then deluser --system ftn >/dev/null || true; fi
  if getent group ftn >/dev/null; then delgroup --system ftn >/dev/null || true; fi
  rm -rf "${walk_dirs[@]}"
}
echo "+ the walk-through of $readme"
taken=()
id ftn >/dev/null 2>&1 && taken+=("the user ftn")
for d in "${walk_dirs[@]}"; do [ ! -e "$d" ] || taken+=("$d"); done
if [ ${#taken[@]} -gt 0 ]; then
  echo "SKIP: the walk-through: this machine has ${taken[*]} already"
else
  apt_install adduser
  trap 'walk_cleanup; purge_dorvane' EXIT
  first=$(readme_block 1 | sed "s#^dpkg -i dorvane_[^ ]*\.deb#dpkg -i $DEB#")
  second=$(readme_block 2 |
    sed -e "s#/path/to/NODELIST\.365#$PWD/tests/tosser/fixtures/fidonet.lst#" \
        -e "s#/path/to/OTHERNET\.123#$PWD/tests/tosser/fixtures/othernet.lst#")
  if [ "$(ps -p 1 -o comm=)" != systemd ]; then
    echo "(systemd is not running here: the timer is enabled, not started)"
    second=$(sed -e 's/^systemctl enable --now /systemctl enable /' \
                 -e '/^systemctl list-timers/d' -e '/^journalctl /d' <<<"$second")
  fi
  grep -q '^dpkg -i ' <<<"$first" && grep -q '^systemctl enable ' <<<"$second" ||
    fail "$readme does not walk from dpkg -i to the timer"
  bash -euxo pipefail -c "$first" >/dev/null
  text=$(mktemp /tmp/dorvane-walk-XXXXXX)
  printf '\001DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rFrom the walk-through.\r' >"$text"
  crashwrite DIR /var/spool/ftn/inbound FROMNAME "Ann Sender" FROMADDR 1:2/3 \
    TONAME "Bob" TOADDR 1:100/200 SUBJECT "walk-through" TEXT "$text" >/dev/null
  rm -f "$text"
  chown -R ftn:ftn /var/spool/ftn/inbound
  walk_output=$(bash -euo pipefail -c "$second" 2>&1) ||
    fail "the walk-through's second block failed:
$walk_output"
  grep -qF 'exit status 0' <<<"$walk_output" ||
    fail "dorvane-check --strict --dry-run did not pass in the walk-through:
$walk_output"
  [ -L /etc/systemd/system/timers.target.wants/dorvane-gate@ftn.timer ] ||
    fail "the walk-through did not enable dorvane-gate@ftn.timer"
  packets=(/var/spool/ftn/out/othernet.007/*.out)
  [ -f "${packets[0]}" ] && python3 tests/tosser/packet_reader.py "${packets[@]}" |
    grep -q 'walk-through' ||
    fail "the walk-through's message did not leave for OTHERNET:
$walk_output"
  # One more run the way dorvane-gate@ftn.service makes it: as ftn, in
  # ftn's home, with the unit's ExecStart.
  exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/dorvane-gate@.service)
  (cd ~ftn && runuser -u ftn -- $exec_start) >/dev/null ||
    fail "the unit's ExecStart ($exec_start) failed in ftn's home"
  walk_cleanup
  trap purge_dorvane EXIT
  echo "The walk-through ran: dorvane-check passed, the message left, the timer was enabled."
fi
