#!/usr/bin/env bash
# Builds the Debian package with CPack, runs lintian on it, installs it
# with dpkg, checks the installed documents, examples and systemd units
# (systemd-analyze verify), runs the installed programs on a scratch copy
# of the bundled example and the installed example as installed, and
# purges the package again at the end (also when a step fails).
#
#   .ci/package-test.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/ci-lib.sh
build_dir=${1:-build-package}
unit_dir=/usr/lib/systemd/system

echo "+ building the Debian package in $build_dir"
build_deb "$build_dir"
echo "Package: $DEB"

# What the package must hold.
contents=$(dpkg-deb -c "$DEB" | awk '{print $NF}' | sed 's#^\./#/#')
for path in /usr/bin/dorvane /usr/bin/dorvane-nodelist /usr/bin/dorvane-check \
            /usr/share/man/man1/dorvane.1.gz \
            /usr/share/man/man1/dorvane-nodelist.1.gz \
            /usr/share/man/man1/dorvane-check.1.gz \
            /usr/share/man/man5/dorvane.cfg.5.gz \
            /usr/share/doc/dorvane/copyright \
            /usr/share/doc/dorvane/changelog.Debian.gz \
            /usr/share/doc/dorvane/README.md.gz \
            /usr/share/doc/dorvane/docs/setup.md.gz \
            /usr/share/doc/dorvane/examples/dorvane.cfg \
            /usr/share/doc/dorvane/examples/run-example.sh \
            /usr/share/doc/dorvane/examples/dump_msg.py \
            /usr/share/doc/dorvane/examples/netmail/2.msg \
            /usr/share/doc/dorvane/examples/nodelist/othernet/QNL_IDX.BBS \
            /usr/share/doc/dorvane/examples/crashmail/README.md \
            /usr/share/doc/dorvane/examples/crashmail/dorvane.cfg \
            /usr/share/doc/dorvane/examples/crashmail/crashmail.prefs \
            /usr/share/doc/dorvane/examples/crashmail/gate \
            /usr/share/doc/dorvane/examples/crashmail-trial/run-trial.sh \
            /usr/share/doc/dorvane/examples/binkd/binkd.conf \
            /usr/share/doc/dorvane/examples/binkd/dorvane.conf \
            /usr/lib/tmpfiles.d/dorvane.conf /etc/logrotate.d/dorvane \
            "$unit_dir/dorvane-gate@.service" "$unit_dir/dorvane-gate@.timer"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
grep -q libstdc++ <<<"$depends" || fail "Depends names no libstdc++"
recommends=$(dpkg-deb -f "$DEB" Recommends)
echo "Recommends: $recommends"
grep -qw python3 <<<"$recommends" || fail "Recommends names no python3"
suggests=$(dpkg-deb -f "$DEB" Suggests)
echo "Suggests: $suggests"
[ "$suggests" = "crashmail, binkd" ] || fail "Suggests is not crashmail, binkd"
grep -qw adduser <<<"$depends" || fail "Depends names no adduser (the postinst uses it)"
# The maintainer scripts: a postinst and a postrm, nothing that enables the
# units.
[ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | grep -E 'inst$|rm$' | sort | tr '\n' ' ')" = \
  "./postinst ./postrm " ] || fail "the package's maintainer scripts are not a postinst and a postrm"
! dpkg-deb -I "$DEB" postinst | grep -q systemctl || fail "the postinst runs systemctl"
dpkg-deb -I "$DEB" conffiles | grep -qxF /etc/logrotate.d/dorvane ||
  fail "/etc/logrotate.d/dorvane is not a conffile"
# The postinst's own logic, with getent, adduser and systemd-tmpfiles
# replaced by stand-ins that say whether ftn is there and write down their
# calls: adduser runs exactly when the user is missing, as a system user
# with its home /var/lib/ftn, and never for one that is there.
shims=$(mktemp -d /tmp/dorvane-postinst-XXXXXX)
trap 'rm -rf "$shims"' EXIT
dpkg-deb --ctrl-tarfile "$DEB" | tar -x -O ./postinst >"$shims/postinst"
for tool in getent adduser systemd-tmpfiles; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$shims" >"$shims/$tool"
done
echo '[ "$SHIM_FTN" = present ]' >>"$shims/getent"
chmod +x "$shims"/*
for ftn in present missing; do
  rm -f "$shims/calls"
  PATH=$shims:$PATH SHIM_FTN=$ftn sh "$shims/postinst" configure ||
    fail "the postinst failed where ftn is $ftn"
  adduser_call=$(grep '^adduser ' "$shims/calls" || true)
  case $ftn in
    present) [ -z "$adduser_call" ] || fail "the postinst ran adduser for an existing ftn: $adduser_call" ;;
    missing) [ "$adduser_call" = "adduser --system --group --home /var/lib/ftn --no-create-home --gecos FidoNet-technology mail ftn" ] ||
               fail "the postinst did not make ftn as a system user: ${adduser_call:-no adduser}" ;;
  esac
  grep -qxF 'systemd-tmpfiles --create dorvane.conf' "$shims/calls" ||
    fail "the postinst did not run systemd-tmpfiles where ftn is $ftn"
done
rm -rf "$shims"
trap - EXIT
# Built with Debian's hardening flags and stripped as dh_strip strips.
unpacked=$(mktemp -d /tmp/dorvane-deb-XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$DEB" "$unpacked"
for program in dorvane dorvane-nodelist dorvane-check; do
  elf=$unpacked/usr/bin/$program
  # Whole outputs first: grep -q would end a pipe early (pipefail).
  dynamic=$(readelf -d "$elf") segments=$(readelf -lW "$elf")
  symbols=$(readelf -sW --dyn-syms "$elf") sections=$(readelf -SW "$elf")
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program is not linked with -z now"
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO"
  grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "$program calls no fortified function"
  ! grep -qE ' \.(comment|symtab) ' <<<"$sections" ||
    fail "$program keeps a .comment or .symtab section"
done
rm -rf "$unpacked"
trap - EXIT

echo "+ lintian"
apt_install lintian
set +e
lintian_output=$(lintian "$DEB" 2>&1)
lintian_code=$?
set -e
echo "$lintian_output"
! grep -q '^[EW]: ' <<<"$lintian_output" || fail "lintian reports errors or warnings"
[ "$lintian_code" -eq 0 ] || fail "lintian exited with $lintian_code"
lintian_info=$(lintian -I "$DEB" 2>&1)
! grep -qE 'hardening-|binary-has-unneeded-section|unstripped' <<<"$lintian_info" ||
  fail "lintian reports hardening or stripping tags:
$lintian_info"

purge_dorvane  # a copy left installed by hand would hide a missing file
# The postinst makes the user ftn only where it is missing, and never
# changes one that is there (binkd's): its passwd line stays as it was.
ftn_before=$(getent passwd ftn || true)
install_deb "$DEB"
ftn_after=$(getent passwd ftn) || fail "the postinst made no user ftn"
if [ -n "$ftn_before" ]; then
  [ "$ftn_before" = "$ftn_after" ] || fail "the postinst changed the user ftn:
$ftn_before
$ftn_after"
else
  [ "$(cut -d: -f6 <<<"$ftn_after")" = /var/lib/ftn ] ||
    fail "the postinst's ftn does not have /var/lib/ftn as its home: $ftn_after"
fi
for d in /var/lib/ftn /var/spool/ftn /var/spool/ftn/inbound /var/spool/ftn/out \
         /var/spool/ftn/tmp /var/spool/ftn/netmail /var/spool/ftn/bad /var/log/ftn; do
  [ -d "$d" ] || fail "the postinst (tmpfiles) made no $d"
  [ "$(stat -c %U "$d")" = ftn ] || fail "$d is not ftn's"
done
[ "$(stat -c %a /var/log/ftn)" = 770 ] || [ -n "$ftn_before" ] ||
  fail "/var/log/ftn is not mode 770"
apt_install logrotate
# One forced rotation of a log the gateway wrote, as logrotate would do it
# in a week: moved aside as ftn's, and not created anew (the gateway does).
runuser -u ftn -- sh -c 'umask 007; printf "+ a run\n" >/var/log/ftn/dorvane.log'
rotate_state=$(mktemp /tmp/dorvane-logrotate-XXXXXX)
rotate_check=$(logrotate --force --state "$rotate_state" /etc/logrotate.d/dorvane 2>&1) ||
  fail "logrotate fails on /etc/logrotate.d/dorvane: $rotate_check"
rm -f "$rotate_state"
[ -z "$rotate_check" ] || fail "logrotate complains about /etc/logrotate.d/dorvane: $rotate_check"
[ -f /var/log/ftn/dorvane.log.1 ] && [ ! -e /var/log/ftn/dorvane.log ] ||
  fail "logrotate did not move dorvane.log aside, or made a new one: $(ls -l /var/log/ftn)"
[ "$(stat -c %U /var/log/ftn/dorvane.log.1)" = ftn ] ||
  fail "the rotated log is not ftn's"
rm -f /var/log/ftn/dorvane.log.1
doc=/usr/share/doc/dorvane
for program in dorvane dorvane-nodelist dorvane-check; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] ||
    fail "$program is not /usr/bin/$program after the install"
done
for file in dorvane.cfg run-example.sh dump_msg.py crashmail/README.md \
            crashmail/dorvane.cfg crashmail/crashmail.prefs crashmail/gate \
            crashmail-trial/run-trial.sh crashmail-trial/NODELIST.001 \
            crashmail-trial/OTHERNET.001; do
  cmp "examples/$file" "$doc/examples/$file" ||
    fail "the installed $file differs from examples/$file"
done
[ "$(ls "$doc/examples/crashmail")" = "$(ls examples/crashmail)" ] ||
  fail "the installed crashmail set-up is not examples/crashmail"
for script in run-example.sh dump_msg.py crashmail/gate \
              crashmail-trial/run-trial.sh; do
  [ -x "$doc/examples/$script" ] || fail "$doc/examples/$script is not executable"
done

echo "+ the copyright file, the changelog, the README and the guides"
cmp packaging/copyright "$doc/copyright" ||
  fail "$doc/copyright differs from packaging/copyright"
guides=()
for guide in docs/*.md; do guides+=("$guide $guide.gz"); done
[ "$(ls "$doc/docs")" = "$(cd docs && ls | sed 's/$/.gz/')" ] ||
  fail "the installed guides are not those of docs/"
for pair in "packaging/changelog changelog.Debian.gz" "README.md README.md.gz" \
            "${guides[@]}"; do
  read -r source installed <<<"$pair"
  zcat "$doc/$installed" | cmp - "$source" ||
    fail "$doc/$installed is not $source compressed"
  # gzip -9n: no file name (flag bit 3), no time (bytes 4 to 7), and the
  # extra flags of the best compression (2).
  header=$(od -An -tx1 -N10 "$doc/$installed" | tr -d ' \n')
  [ "${header:0:16}" = 1f8b080000000000 ] && [ "${header:16:2}" = 02 ] ||
    fail "$doc/$installed is not compressed with gzip -9n (header $header)"
done
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$DEB" Version)" ] ||
  fail "the changelog's version $changelog_version is not the package's"

echo "+ systemd-analyze verify on the installed units"
command -v systemd-analyze >/dev/null || apt_install systemd
units=("$unit_dir/dorvane-gate@.service" "$unit_dir/dorvane-gate@.timer")
# A unit that must pass first: when even that fails, systemd-analyze cannot
# run here, and the step is skipped, saying why, rather than failed.
probe_dir=$(mktemp -d /tmp/dorvane-units-XXXXXX)
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$probe_dir/probe.service"
set +e
probe_output=$(systemd-analyze verify --man=no "$probe_dir/probe.service" 2>&1)
probe_code=$?
verify_output=$(systemd-analyze verify "${units[@]}" 2>&1)
verify_code=$?
set -e
rm -rf "$probe_dir"
if [ "$probe_code" -ne 0 ] || [ -n "$probe_output" ]; then
  echo "SKIP: systemd-analyze verify: it rejects even a trivial unit here," \
       "so it cannot judge ours (status $probe_code): $probe_output"
else
  [ "$verify_code" -eq 0 ] && [ -z "$verify_output" ] ||
    fail "systemd-analyze verify rejects the units (status $verify_code):
$verify_output"
  echo "systemd-analyze verify accepts ${units[*]}"
fi
# The service's exposure: at most 2.0.
exposure=$(systemd-analyze security --offline=true \
  "$unit_dir/dorvane-gate@.service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: dorvane-gate@.service exposure $exposure"
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  fail "dorvane-gate@.service's exposure is ${exposure:-unknown}, above 2.0"
for document in $(sed -n 's/^Documentation=//p' "${units[@]}" | tr ' ' '\n' |
                  sed -n 's#^file:##p'); do
  [ -e "$document" ] || fail "the units name $document, which is not installed"
done
grep -qxF 'User=%i' "$unit_dir/dorvane-gate@.service" ||
  fail "dorvane-gate@.service does not run as the instance's user"
grep -qxF 'OnCalendar=*:0/10' "$unit_dir/dorvane-gate@.timer" ||
  fail "dorvane-gate@.timer does not run every 10 minutes"
[ -z "$(find /etc/systemd -name 'dorvane-gate@*' 2>/dev/null)" ] ||
  fail "installing the package enabled a dorvane-gate unit"
if command -v man >/dev/null; then
  for page in dorvane.1 dorvane-nodelist.1 dorvane-check.1 dorvane.cfg.5; do
    section=${page##*.}
    file=/usr/share/man/man$section/$page.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) ||
      fail "man cannot format $file"
    [ -z "$warnings" ] || fail "man warns about $file: $warnings"
  done
fi
dorvane-nodelist --version | grep -q 'Dorvane 2.60' ||
  fail "dorvane-nodelist --version names no Dorvane 2.60"

# scratch_example: a fresh copy of the example (examples/: dorvane.cfg,
# netmail/, nodelist/) in a new directory, whose name it prints.
scratch_root=$(mktemp -d /tmp/dorvane-package-XXXXXX)
trap 'rm -rf "$scratch_root"; purge_dorvane' EXIT
scratch_example() {
  local dir
  dir=$(mktemp -d "$scratch_root/example-XXXXXX")
  cp -r examples/dorvane.cfg examples/netmail examples/nodelist "$dir/"
  echo "$dir"
}

# check_example_run DIR OUTPUT: the run rewrote 2.msg to 5.msg, left 6.msg
# alone, and printed the totals the README's table gives.
check_example_run() {
  local dir=$1 output=$2 name
  for name in 2 3 4 5; do
    ! cmp -s "examples/netmail/$name.msg" "$dir/netmail/$name.msg" ||
      fail "$name.msg was not rewritten in $dir"
  done
  cmp -s examples/netmail/6.msg "$dir/netmail/6.msg" ||
    fail "6.msg was changed in $dir"
  for line in "Echomail Messages Actually Gated: 1" \
              "Netmail Messages Actually Gated: 1" \
              "Domain Forwarded Messages: 1"; do
    grep -qF "$line" <<<"$output" || fail "the totals lack '$line':
$output"
  done
}

echo "+ dorvane-check and dorvane-check --dry-run on a scratch copy"
dir=$(scratch_example)
set +e
check_output=$(cd "$dir" && DORVANE_DRIVE_C=$dir dorvane-check 2>&1)
check_code=$?
dry_output=$(cd "$dir" && DORVANE_DRIVE_C=$dir dorvane-check --dry-run 2>&1)
dry_code=$?
set -e
echo "$dry_output"
[ "$check_code" -eq 0 ] || fail "dorvane-check exited with $check_code:
$check_output"
[ "$dry_code" -eq 0 ] || fail "dorvane-check --dry-run exited with $dry_code"
diff -r examples/netmail "$dir/netmail" >/dev/null ||
  fail "dorvane-check --dry-run changed the netmail directory"
grep -q SETLOCAL <<<"$check_output$dry_output" ||
  fail "dorvane-check says nothing about SETLOCAL"

echo "+ dorvane on a scratch copy"
dir=$(scratch_example)
output=$(cd "$dir" && DORVANE_DRIVE_C=$dir dorvane)
echo "$output"
check_example_run "$dir" "$output"
before=$(cd "$dir/netmail" && sha256sum ./*.msg)
output=$(cd "$dir" && DORVANE_DRIVE_C=$dir dorvane)
# A second run changes nothing but the forwarded message, which it forwards
# again with the same bytes (it has not been sent).
[ "$before" = "$(cd "$dir/netmail" && sha256sum ./*.msg)" ] ||
  fail "a second run changed the netmail directory"

echo "+ the installed example's run-example.sh, run as installed"
set +e
example_output=$(cd "$scratch_root" && "$doc/examples/run-example.sh" 2>&1)
example_code=$?
set -e
example_dir=$(sed -n 's/^Scratch copy: \([^ ]*\) .*/\1/p' <<<"$example_output")
[ -z "$example_dir" ] || rm -rf "$example_dir"
[ "$example_code" -eq 0 ] || fail "run-example.sh exited with $example_code:
$example_output"
for line in "Gateway: /usr/bin/dorvane" "Exit code: 0" "2.msg: rewritten" \
            "6.msg: unchanged" "--- after" "   | AREA:GENERAL<CR>"; do
  grep -qxF -e "$line" <<<"$example_output" ||
    fail "run-example.sh, as installed, did not print the line '$line':
$example_output"
done

echo "+ the installed crashmail trial, run as installed"
set +e
trial_output=$(cd "$scratch_root" && "$doc/examples/crashmail-trial/run-trial.sh" 2>&1)
trial_code=$?
set -e
[ "$trial_code" -eq 0 ] || fail "run-trial.sh exited with $trial_code:
$trial_output"
for line in "Programs: /usr/bin" \
            "Result: the gateway would run cleanly (exit status 0)" \
            "Exit code: 0"; do
  grep -qxF -e "$line" <<<"$trial_output" ||
    fail "run-trial.sh, as installed, did not print the line '$line':
$trial_output"
done

echo "+ dorvane --help and --version answer and touch nothing"
dir=$(scratch_example)
before=$(cd "$dir/netmail" && sha256sum ./*.msg)
output=$(cd "$dir" && DORVANE_DRIVE_C=$dir dorvane --help)
case "$output" in
  "Usage: dorvane [-A]"*) ;;
  *) fail "dorvane --help printed no usage" ;;
esac
[ "$(cd "$dir" && dorvane --version)" = "dorvane (Dorvane 2.60 Release)" ] ||
  fail "dorvane --version printed something else"
[ "$before" = "$(cd "$dir/netmail" && sha256sum ./*.msg)" ] ||
  fail "dorvane --help changed the netmail directory"

if command -v runuser >/dev/null && id nobody >/dev/null 2>&1; then
  echo "+ owners: as the directory's owner, and as root"
  dir=$(scratch_example)
  chown -R nobody "$dir"
  chmod 755 "$scratch_root"
  output=$(cd "$dir" && runuser -u nobody -- env DORVANE_DRIVE_C="$dir" dorvane)
  check_example_run "$dir" "$output"
  [ "$(stat -c %U "$dir/netmail/2.msg")" = nobody ] ||
    fail "a message rewritten by its owner changed hands"
  dir=$(scratch_example)
  chown -R nobody "$dir"
  output=$(cd "$dir" && DORVANE_DRIVE_C=$dir dorvane)
  check_example_run "$dir" "$output"
  [ "$(stat -c %U "$dir/netmail/2.msg")" = nobody ] ||
    fail "a message rewritten by root did not keep its owner"
fi

# The purge removes the gateway's logs and nothing else.
printf 'old\n' >/var/log/ftn/dorvane.log
printf 'older\n' >/var/log/ftn/dorvane.log.1
printf 'crashmail\n' >/var/log/ftn/crashmail.log
purge_dorvane
[ ! -e /var/log/ftn/dorvane.log ] && [ ! -e /var/log/ftn/dorvane.log.1 ] ||
  fail "the purge left the gateway's logs"
[ -f /var/log/ftn/crashmail.log ] || fail "the purge removed crashmail's log"
rm -f /var/log/ftn/crashmail.log
getent passwd ftn >/dev/null || fail "the purge removed the user ftn"
[ ! -e /usr/bin/dorvane ] || fail "/usr/bin/dorvane is still there after the purge"
[ ! -e /usr/share/doc/dorvane ] || fail "/usr/share/doc/dorvane is still there after the purge"
echo "Package test passed."
