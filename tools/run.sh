#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the sample world through the
# stand-in host. Pass a world folder or a bundle to run that one instead (and after it
# --frames N for a run of N frames), or a .luau script to run it in a plain VM; a relative
# path is taken from the directory the script is called from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-$root/tools/qvhost/samples/world}
if [[ "$target" != /* ]]; then
  target="$PWD/$target"
fi
cd "$root"
tools/setup.sh
tools/build.sh build/release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
if [[ "$target" == *.luau ]]; then
  exec build/release/tools/qvhost/qvhost run "$target"
fi
exec build/release/tools/qvhost/qvhost world "$target" "${@:2}"
