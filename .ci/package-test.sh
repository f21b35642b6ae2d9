#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it with dpkg, runs the
# installed programs on a scratch copy of the bundled example, and purges
# the package again at the end (also when a step fails).
#
#   .ci/package-test.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/ci-lib.sh
build_dir=${1:-build-package}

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
            /usr/share/doc/dorvane/examples/dorvane.cfg \
            /usr/share/doc/dorvane/examples/netmail/2.msg \
            /usr/share/doc/dorvane/examples/nodelist/othernet/QNL_IDX.BBS; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
grep -q libstdc++ <<<"$depends" || fail "Depends names no libstdc++"

purge_dorvane  # a copy left installed by hand would hide a missing file
install_deb "$DEB"
for program in dorvane dorvane-nodelist dorvane-check; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] ||
    fail "$program is not /usr/bin/$program after the install"
done
cmp examples/dorvane.cfg /usr/share/doc/dorvane/examples/dorvane.cfg ||
  fail "the installed example configuration differs from examples/dorvane.cfg"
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

purge_dorvane
[ ! -e /usr/bin/dorvane ] || fail "/usr/bin/dorvane is still there after the purge"
[ ! -e /usr/share/doc/dorvane ] || fail "/usr/share/doc/dorvane is still there after the purge"
echo "Package test passed."
