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

apt_install crashmail binkd strace python3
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

# The walk-through of examples/crashmail/README.md as written there, twice:
# as binkd's user ftn, which exists already, at the real paths; and as a
# user that does not exist yet, below a scratch prefix.
apt_install adduser
bash .ci/walk-through.sh "$DEB" ftn
# Not below /tmp, which the unit makes private.
walk_prefix=$(mktemp -d /var/tmp/dorvane-walk-root-XXXXXX)
chmod 755 "$walk_prefix"
bash .ci/walk-through.sh "$DEB" dorvane-walk "$walk_prefix"
