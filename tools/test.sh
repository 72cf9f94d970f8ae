#!/usr/bin/env bash
# The whole test suite: a release build with warnings as errors and its tests, then one
# clang tree with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's coverage
# instrumentation, which runs the same tests and then the fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/setup.sh

jobs=$(nproc)
tools/build.sh build/release -DQV_WERROR=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON
ctest --test-dir build/release --output-on-failure -j "$jobs"

source tools/check-tree.sh
tools/build.sh build/check "${check_tree_options[@]}"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/check --output-on-failure -j "$jobs"

tools/fuzz.sh build/check
