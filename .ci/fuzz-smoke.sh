#!/usr/bin/env bash
# Fuzz smoke test: builds the libFuzzer targets with clang++ (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one briefly over its seed
# corpus (fuzz/corpus/<target>/, regression cases included) with a fixed seed
# and a run limit, so that every CI run does the same work. New inputs go to
# a scratch directory, never into the repository's corpus; a finding's input
# is kept under build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDORVANE_FUZZ=ON -DDORVANE_TESTS=OFF -DDORVANE_WERROR=ON
cmake --build "$build" --target fuzz_address fuzz_config fuzz_message

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# Runs per target: each takes well under a minute here.
declare -A runs=([fuzz_address]=300000 [fuzz_config]=40000
                 [fuzz_message]=40000)
for target in fuzz_address fuzz_config fuzz_message; do
  echo "+ $target: -seed=1 -runs=${runs[$target]}"
  mkdir -p "$scratch/$target"
  status=0
  "$build/bin/$target" -seed=1 -runs="${runs[$target]}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" \
    "$scratch/$target" "fuzz/corpus/$target" >"$scratch/$target.log" 2>&1 ||
    status=$?
  grep -E '^(stat::|Done|INFO: seed corpus)|FINDING|ERROR|SUMMARY|runtime error' \
    "$scratch/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$scratch/$target.log" >&2
    echo "$target: finding (exit $status); input kept in $artifacts/" >&2
    exit 1
  fi
done
echo "fuzz smoke: all targets ran clean"
