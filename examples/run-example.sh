#!/usr/bin/env bash
# Runs dorvane on a scratch copy of the bundled example (never on the
# repository's own files) and shows, for every message it rewrote, the
# message before and after.
#
#   examples/run-example.sh [PATH-TO-DORVANE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dorvane=${1:-$here/../build/bin/dorvane}
dorvane=$(cd "$(dirname "$dorvane")" && pwd)/$(basename "$dorvane")
scratch=$(mktemp -d /tmp/dorvane-example-XXXXXX)
cp -r "$here/dorvane.cfg" "$here/netmail" "$here/nodelist" "$scratch/"
before=$(mktemp -d /tmp/dorvane-example-before-XXXXXX)
cp -r "$scratch/netmail/." "$before/"

echo "Scratch copy: $scratch (drive C is mapped there: DORVANE_DRIVE_C=$scratch)"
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
rm -rf "$before"
echo "The rewritten directory stays in $scratch for a closer look."
