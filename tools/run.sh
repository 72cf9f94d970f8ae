#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the sample script through the
# stand-in host. Pass another script to run that one instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/setup.sh
tools/build.sh build/release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
exec build/release/tools/qvhost/qvhost run "${1:-tools/qvhost/samples/hello.luau}"
