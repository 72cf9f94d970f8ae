#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour checks on)
# and runs each for a bounded time, starting from the seed corpus the build writes.
# tools/fuzz.sh [DIR]: DIR is the clang tree (default build/check, the one tools/test.sh
# also runs the sanitizer tests in). FUZZ_SECONDS sets the time per target, in this one
# place; at the default each target adds a third of a minute to the run.
# Each target's coverage after loading its corpus and seeds, and at its end, is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-20}
tree=${1:-build/check}

export PATH="$HOME/.cargo/bin:$PATH"
source tools/check-tree.sh
cmake -S . -B "$tree" -G Ninja "${check_tree_options[@]}" >/dev/null
cmake --build "$tree" --target qv_fuzz_all

# libFuzzer's status lines carry "cov: N"; the INITED line is the coverage of the seeds.
cov_of() { grep -o 'cov: [0-9]*' | awk '{print $2}'; }

mapfile -t targets < <(find "$tree"/tests -type f -name 'fuzz_*' -perm -u+x | sort)
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$tree/corpus/$name"
  seeds="$tree/seeds/$name"
  log="$tree/$name.log"
  mkdir -p "$corpus" "$seeds"
  echo "fuzzing $name for ${seconds}s ($(find "$seeds" -type f | wc -l) seeds)"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "$seeds" \
    >"$log" 2>&1 || { tail -n 60 "$log"; exit 1; }
  first=$(grep 'INITED' "$log" | cov_of | head -n 1 || true)
  last=$(cov_of <"$log" | tail -n 1 || true)
  gain=$(( ${last:-0} - ${first:-0} ))
  echo "  $name cov: ${first:-?} at start, ${last:-?} at end (+$gain)$([ "$gain" -gt 0 ] || echo ', no gain in this run')"
done
