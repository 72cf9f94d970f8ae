#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine: the system packages and,
# for fetching the Luau sources, cargo. Safe to run again; it skips what is present.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config patch zlib1g-dev libminizip-dev nlohmann-json3-dev
          libflatbuffers-dev flatbuffers-compiler googletest libgtest-dev libbenchmark-dev
          clang-14 libclang-rt-14-dev python3)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if ! command -v cargo >/dev/null 2>&1; then
  [[ -x "$HOME/.cargo/bin/cargo" ]] || { echo "cargo is required to fetch the Luau sources" >&2; exit 1; }
fi
