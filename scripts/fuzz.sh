#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz/), then runs each for SECONDS
# seconds (default 60), one after the other.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Each run starts from the target's seed corpus in fuzz/<target>/corpus and
# grows a working copy in build-fuzz/corpus/<target>; the repository's seeds
# are never changed. A crash, a sanitizer report or a broken property stops
# that target: its input is kept in build-fuzz/artifacts/<target>/ and the
# script ends with status 1 after the other targets have run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=$root/build-fuzz

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DFERROW_FUZZ=ON -DFERROW_BUILD_TESTS=OFF >/dev/null
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in "$root"/fuzz/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}" >/dev/null

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  log=$build/fuzz-$target.log
  printf '%-12s %4ss ... ' "$target" "$seconds"
  if "$build/fuzz/${target}_fuzzer" "$corpus" "$root/fuzz/$target/corpus" -max_total_time="$seconds" \
      -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "clean, $runs runs, corpus $(find "$corpus" -type f | wc -l) inputs"
  else
    echo "FAILED (log $log, input in $artifacts/)"
    grep -aE 'property violated|ERROR: (Address|libFuzzer)|runtime error' "$log" | head -3 | sed 's/^/    /'
    failed+=("$target")
  fi
done
[[ ${#failed[@]} -eq 0 ]] || { echo "fuzz targets that failed: ${failed[*]}" >&2; exit 1; }
