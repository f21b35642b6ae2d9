#!/usr/bin/env bash
# Benchmark smoke test: runs each benchmark briefly, so that CI proves they
# still build and run. Given a build directory (.ci/run passes the one the
# benchmarks' documented commands built), it runs the benchmarks there;
# without one it builds them itself (Release, tests off) in
# build-bench-smoke. The batch benchmark gets tiny directories and one
# round, the micro-benchmarks a tiny minimum time. The figures mean nothing at
# these sizes, so a missed target is not a failure; a benchmark that fails
# (a build error, a child that exits non-zero, a gateway run whose totals are
# not the mix's, a baseline that does other work) is.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  build=$1
else
  build=build-bench-smoke
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DDORVANE_BENCH=ON -DDORVANE_TESTS=OFF -DDORVANE_WERROR=ON
fi
cmake --build "$build" --target dorvane-batch-bench dorvane-micro-bench \
  dorvane-config-bench

echo "+ dorvane-batch-bench --sizes 100,400 --runs 1 --records 2000"
"$build/bin/dorvane-batch-bench" --sizes 100,400 --runs 1 --records 2000

echo "+ dorvane-micro-bench --benchmark_min_time=0.01"
"$build/bin/dorvane-micro-bench" --benchmark_min_time=0.01

echo "+ dorvane-config-bench --benchmark_min_time=0.01"
"$build/bin/dorvane-config-bench" --benchmark_min_time=0.01

echo "bench smoke: the benchmarks built and ran"
