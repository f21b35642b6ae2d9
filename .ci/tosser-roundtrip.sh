#!/usr/bin/env bash
# The round trip through a real *.msg tosser: installs crashmail and the
# Debian package (built with CPack as .ci/package-test.sh builds it), tests
# the round trip's packet reader, then runs the round trip with the
# installed dorvane and dorvane-nodelist. The package is purged again at
# the end, also when a step fails.
#
#   .ci/tosser-roundtrip.sh [BUILD_DIR]     (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/ci-lib.sh
build_dir=${1:-build-package}

apt_install crashmail python3
echo "+ packet reader tests"
(cd tests/tosser && python3 -m unittest -q packet_reader_test)

echo "+ building the Debian package in $build_dir"
build_deb "$build_dir"
purge_dorvane
install_deb "$DEB"

echo "+ tests/tosser/roundtrip.py with /usr/bin/dorvane"
python3 tests/tosser/roundtrip.py --bin-dir /usr/bin
