#!/usr/bin/env bash
# Runs dorvane on a scratch copy of the bundled example (never on the
# repository's own files) and shows, for every message it rewrote, the
# message before and after.
#
#   examples/run-example.sh [--keep] [PATH-TO-DORVANE]
#
# Without a path it takes the build tree's dorvane (build/bin/dorvane beside
# examples/), else the installed one (the bin/ of the prefix this copy was
# installed under: /usr/bin/dorvane for the package's
# /usr/share/doc/dorvane/examples), else the one on PATH. The scratch copy
# (under $TMPDIR, else /tmp) is removed at the end; --keep keeps it for a
# closer look.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
keep=false
if [ "${1:-}" = "--keep" ]; then
  keep=true
  shift
fi
dorvane=${1:-}
if [ -z "$dorvane" ]; then
  for candidate in "$here/../build/bin/dorvane" "$here/../../../../bin/dorvane" \
                   "$(command -v dorvane || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      dorvane=$candidate
      break
    fi
  done
  if [ -z "$dorvane" ]; then
    echo "run-example.sh: no dorvane found: build it, install it, or give its path" >&2
    exit 1
  fi
fi
dorvane=$(cd "$(dirname "$dorvane")" && pwd)/$(basename "$dorvane")
scratch=$(mktemp -d -t dorvane-example-XXXXXX)
before=$(mktemp -d -t dorvane-example-before-XXXXXX)
if $keep; then
  trap 'rm -rf "$before"; echo "The scratch copy stays in $scratch."' EXIT
else
  trap 'rm -rf "$scratch" "$before"' EXIT
fi
cp -r "$here/dorvane.cfg" "$here/netmail" "$here/nodelist" "$scratch/"
cp -r "$scratch/netmail/." "$before/"

echo "Scratch copy: $scratch (drive C is mapped there: DORVANE_DRIVE_C=$scratch)"
echo "Gateway: $dorvane"
echo
set +e
(cd "$scratch" && DORVANE_DRIVE_C=$scratch "$dorvane")
code=$?
set -e
echo "Exit code: $code"
echo

for old in "$before"/*.msg; do
  name=$(basename "$old")
  if cmp -s "$old" "$scratch/netmail/$name"; then
    echo "$name: unchanged"
  else
    echo "$name: rewritten"
    echo "--- before"
    python3 "$here/dump_msg.py" "$old"
    echo "--- after"
    python3 "$here/dump_msg.py" "$scratch/netmail/$name"
  fi
  echo
done
