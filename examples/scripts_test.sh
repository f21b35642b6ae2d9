#!/usr/bin/env bash
# The example scripts as a user runs them: run-example.sh and
# crashmail-trial/run-trial.sh do their work in a scratch copy and remove it
# at the end (whatever the gateway's exit code), keep it with --keep, and
# dump_msg.py ends quietly when its reader stops early. The crashmail set-up
# ships no nodelist index: the trial's sample lists are compiled only into
# the trial's copy.
#
#   scripts_test.sh BIN-DIR   (the build's bin/, with dorvane, dorvane-check
#                              and dorvane-nodelist)
set -euo pipefail
bin=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The scripts' scratch copies go to TMPDIR, here a directory of the test's
# own, beside a fake gateway.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/failing"
printf '#!/bin/sh\nexit 3\n' >"$work/failing/dorvane"
chmod +x "$work/failing/dorvane"
export TMPDIR=$work/tmp
# expect_output OUTPUT LINE...: each LINE is a whole line of OUTPUT.
expect_output() {
  local output=$1 line
  shift
  for line in "$@"; do
    grep -qxF -e "$line" <<<"$output" || fail "no line '$line' in:
$output"
  done
}
# expect_empty_tmpdir WHAT: the scripts left nothing behind.
expect_empty_tmpdir() {
  local left
  left=$(ls -A "$TMPDIR")
  [ -z "$left" ] || fail "$1 left $left behind"
  rm -rf "${TMPDIR:?}"/*
}
# expect_kept SCRIPT ARG FILE: SCRIPT --keep ARG keeps its scratch copy,
# and only that, with FILE in it.
expect_kept() {
  local script=$1 arg=$2 file=$3 output kept
  echo "+ $script --keep"
  output=$("$examples/$script" --keep "$arg" 2>&1) ||
    fail "$script --keep exited with $?"
  kept=$(sed -n 's/^The scratch copy stays in \(.*\)\.$/\1/p' <<<"$output")
  [ -n "$kept" ] && [ -s "$kept/$file" ] ||
    fail "$script --keep kept no copy with $file: $output"
  [ "$(ls -A "$TMPDIR")" = "$(basename "$kept")" ] ||
    fail "$script --keep left $(ls -A "$TMPDIR")"
  rm -rf "${TMPDIR:?}"/*
}

echo "+ run-example.sh"
output=$("$examples/run-example.sh" "$bin/dorvane" 2>&1) ||
  fail "run-example.sh exited with $?"
expect_output "$output" "Exit code: 0" "2.msg: rewritten" "6.msg: unchanged"
expect_empty_tmpdir "run-example.sh"

echo "+ run-example.sh with a gateway that fails"
output=$("$examples/run-example.sh" "$work/failing/dorvane" 2>&1) ||
  fail "run-example.sh exited with $?"
expect_output "$output" "Exit code: 3" "2.msg: unchanged"
expect_empty_tmpdir "run-example.sh with a failing gateway"

expect_kept run-example.sh "$bin/dorvane" netmail/2.msg

echo "+ crashmail-trial/run-trial.sh"
output=$("$examples/crashmail-trial/run-trial.sh" "$bin" 2>&1) ||
  fail "run-trial.sh exited with $?: $output"
expect_output "$output" \
  "Result: the gateway would run cleanly (exit status 0)" \
  "              Netmail Messages Actually Gated: 1" "Exit code: 0"
grep -q '\] 2\.msg: gated into OTHERNET, to 7:1/2\.5$' <<<"$output" ||
  fail "the trial's log has no line for the gated 2.msg: $output"
expect_empty_tmpdir "run-trial.sh"

expect_kept crashmail-trial/run-trial.sh "$bin" \
  var/lib/ftn/nodelist/othernet/QNL_IDX.BBS

echo "+ the crashmail set-up ships no nodelist index"
indexes=$(find "$examples/crashmail" -iname 'qnl_idx.bbs')
[ -z "$indexes" ] || fail "the crashmail set-up ships $indexes"

echo "+ dump_msg.py | head -1"
set +e
errors=$( { python3 "$examples/dump_msg.py" \
  $(printf "$examples/netmail/2.msg %.0s" $(seq 400)) | head -1 >/dev/null; } \
  2>&1)
set -e
[ -z "$errors" ] || fail "dump_msg.py | head -1 wrote: $errors"

[ "$failures" -eq 0 ] || exit 1
echo "the example scripts clean up after themselves"
