# Shared steps of the package test and the tosser round trip, sourced by
# .ci/package-test.sh and .ci/tosser-roundtrip.sh from the top of the tree.

# apt_install PACKAGE...: installs the Debian packages that are missing.
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# build_deb BUILD_DIR: configures a build without the tests in BUILD_DIR,
# with Debian's build flags (dpkg-buildflags: its optimisation, hardening
# and linker flags) and no build type's flags of its own, builds it, runs
# CPack (which strips the programs as dh_strip does: packaging/debian/strip)
# and sets DEB to the package file.
build_deb() {
  local build_dir=$1
  apt_install cmake ninja-build g++ dpkg-dev file
  local cxxflags ldflags
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_STRIP="$PWD/packaging/debian/strip" -DDORVANE_TESTS=OFF >/dev/null
  cmake --build "$build_dir"
  rm -f "$build_dir"/dorvane_*.deb
  (cd "$build_dir" && cpack -G DEB)
  local debs=("$build_dir"/dorvane_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: cpack made no single dorvane_*.deb in $build_dir" >&2
    return 1
  fi
  DEB=${debs[0]}
}

# purge_dorvane: removes the package and its files again (a no-op when it is
# not installed). Set as an EXIT trap by install_deb.
purge_dorvane() {
  if dpkg -s dorvane >/dev/null 2>&1; then
    echo "+ dpkg --purge dorvane"
    dpkg --purge dorvane >/dev/null
  fi
}

# install_deb FILE: installs the package with dpkg; it is purged again when
# the calling script exits, whether its steps passed or failed.
install_deb() {
  trap purge_dorvane EXIT
  echo "+ dpkg -i $1"
  dpkg -i "$1" >/dev/null
}

# fail MESSAGE: reports a failed check and ends the script.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
