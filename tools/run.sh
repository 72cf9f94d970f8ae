#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the sample world through the
# stand-in host. Pass a world folder or a bundle to run that one instead, or a .luau
# script to run it in a plain VM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tools/setup.sh
tools/build.sh build/release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
target=${1:-tools/qvhost/samples/world}
if [[ "$target" == *.luau ]]; then
  exec build/release/tools/qvhost/qvhost run "$target"
fi
exec build/release/tools/qvhost/qvhost world "$target"
