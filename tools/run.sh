#!/usr/bin/env bash
# The main job: installs what it needs, builds, and runs the sample world through the
# stand-in host. Pass a world folder or a bundle to run that one instead (and after it
# --frames N for a run of N frames, --gc-every-frame for a full collection after every
# frame), or a .luau script to run it in a plain VM; a relative path is taken from the
# directory the script is called from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: tools/run.sh [DIR|BUNDLE] [--frames N] [--gc-every-frame]" >&2
  echo "       tools/run.sh FILE.luau" >&2
  exit 2
}
# Options alone run the sample world with them.
if [[ $# -eq 0 || "$1" == -* ]]; then
  target=$root/tools/qvhost/samples/world
  options=("$@")
else
  target=$1
  options=("${@:2}")
fi
# A script runs as it is: it takes no options.
if [[ "$target" == *.luau ]] && ((${#options[@]})); then
  usage
fi
if [[ "$target" != /* ]]; then
  target="$PWD/$target"
fi
cd "$root"
tools/setup.sh
tools/build.sh build/release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
if [[ "$target" == *.luau ]]; then
  exec build/release/tools/qvhost/qvhost run "$target"
fi
exec build/release/tools/qvhost/qvhost world "$target" "${options[@]}"
