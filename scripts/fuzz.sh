#!/usr/bin/env bash
# Long fuzz runs. Builds the fuzz preset, then runs each named target
# (default: locate insertion) for FUZZ_SECONDS (default 600) with FUZZ_JOBS
# parallel workers (default 1), over the repository's seed corpus and the
# growing corpus in build/fuzz/fuzz/corpus/<target>. Crashing inputs are
# written to build/fuzz/fuzz/findings/. With FUZZ_MERGE=1 the new inputs
# that add coverage are merged into the seed corpus fuzz/corpus/<target>
# afterwards (review and commit them).
#
#   scripts/fuzz.sh                      # both targets, 10 minutes each
#   FUZZ_SECONDS=3600 FUZZ_JOBS=4 scripts/fuzz.sh insertion
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-1}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(locate insertion)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz/fuzz
for target in "${targets[@]}"; do
  binary=$out/addline_${target}_fuzzer
  [ -x "$binary" ] || { echo "no fuzz target '$target'" >&2; exit 64; }
  mkdir -p "$out/corpus/$target" "$out/findings"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
  echo "=== $target: ${seconds}s, $jobs worker(s)"
  "$binary" -max_total_time="$seconds" -max_len=512 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$target-" \
    "${parallel[@]}" "$out/corpus/$target" "fuzz/corpus/$target"
  if [ "${FUZZ_MERGE:-0}" = 1 ]; then
    "$binary" -merge=1 -max_len=512 "fuzz/corpus/$target" "$out/corpus/$target"
  fi
done
