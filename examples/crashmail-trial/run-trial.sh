#!/usr/bin/env bash
# A first trial of the crashmail set-up (../crashmail) before any real
# nodelist is at hand, in a scratch copy laid out as the set-up lays out the
# system: the gate directory var/lib/ftn, the netmail directory
# var/spool/ftn/netmail and the log var/log/ftn, with drive C mapped to the
# copy. It compiles this directory's two sample nodelists (NODELIST.001 for
# FIDONET, OTHERNET.001 for OTHERNET; samples made up for the trial, never
# for a real gateway) into the set-up's nodelist directories, puts the
# bundled example's messages into the netmail directory, and runs what the
# gate script runs between crashmail's toss and scan:
# dorvane-check --strict --dry-run, then dorvane. The system's own
# /var/lib/ftn, /var/spool/ftn and /var/log/ftn are never touched.
#
#   run-trial.sh [--keep] [BIN-DIR]
#
# BIN-DIR holds dorvane, dorvane-check and dorvane-nodelist. Without it the
# build tree's build/bin is taken (beside examples/), else the bin/ of the
# prefix this copy was installed under (/usr/bin for the package's
# /usr/share/doc/dorvane/examples), else the directory of the dorvane on
# PATH. The scratch copy is removed at the end; --keep keeps it for a closer
# look.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$(dirname "$here")
keep=false
if [ "${1:-}" = "--keep" ]; then
  keep=true
  shift
fi
bin=${1:-}
if [ -z "$bin" ]; then
  for candidate in "$examples/../build/bin" "$examples/../../../../bin" \
                   "$(dirname "$(command -v dorvane || echo .)")"; do
    if [ -x "$candidate/dorvane" ]; then
      bin=$candidate
      break
    fi
  done
  if [ -z "$bin" ]; then
    echo "run-trial.sh: no dorvane found: build it, install it, or give its directory" >&2
    exit 1
  fi
fi
bin=$(cd "$bin" && pwd)
for program in dorvane dorvane-check dorvane-nodelist; do
  if [ ! -x "$bin/$program" ]; then
    echo "run-trial.sh: no $program in $bin" >&2
    exit 1
  fi
done

scratch=$(mktemp -d -t dorvane-trial-XXXXXX)
if $keep; then
  trap 'echo "The scratch copy stays in $scratch."' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi
gate=$scratch/var/lib/ftn
netmail=$scratch/var/spool/ftn/netmail
mkdir -p "$gate/nodelist/fidonet" "$gate/nodelist/othernet" "$netmail" \
  "$scratch/var/log/ftn"
# The set-up's dorvane.cfg, its host paths (NETMAILDIR, LOGFILE) moved into
# the copy; its DOS paths reach the copy through drive C. crashmail.prefs
# and the gate script stay out: they name the system's own spool.
sed -E "s#^(NETMAILDIR|LOGFILE) /#\\1 $scratch/#" \
  "$examples/crashmail/dorvane.cfg" >"$gate/dorvane.cfg"
cp "$examples/netmail/"*.msg "$netmail/"
export DORVANE_DRIVE_C=$scratch
cd "$gate"

echo "Scratch copy: $scratch (drive C is mapped there: DORVANE_DRIVE_C=$scratch)"
echo "Programs: $bin"
echo
# The commands the set-up's README gives for the real lists.
echo "+ dorvane-nodelist -o nodelist/fidonet NODELIST.001"
"$bin/dorvane-nodelist" -o nodelist/fidonet "$here/NODELIST.001"
echo "+ dorvane-nodelist -o nodelist/othernet OTHERNET.001"
"$bin/dorvane-nodelist" -o nodelist/othernet "$here/OTHERNET.001"
echo

echo "+ dorvane-check --strict --dry-run"
set +e
report=$("$bin/dorvane-check" --strict --dry-run 2>&1)
check=$?
set -e
if [ "$check" -ne 0 ]; then
  echo "$report"
  echo "run-trial.sh: dorvane-check ended with status $check" >&2
  exit 1
fi
grep '^Result: ' <<<"$report"
echo

echo "+ dorvane"
set +e
"$bin/dorvane" | cat
code=${PIPESTATUS[0]}
set -e
echo "Exit code: $code"
echo
echo "The log, var/log/ftn/dorvane.log:"
cat "$scratch/var/log/ftn/dorvane.log"
exit "$code"
