#!/usr/bin/env bash
# The whole test suite: a release build with warnings as errors, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzz targets for a
# bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/setup.sh

jobs=$(nproc)
tools/build.sh build/release -DQV_WERROR=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON
ctest --test-dir build/release --output-on-failure -j "$jobs"

tools/build.sh build/sanitize -DQV_SANITIZE=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

if [[ -x tools/fuzz.sh ]]; then
  tools/fuzz.sh
fi
