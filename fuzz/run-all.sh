#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, address and undefined-behaviour
# sanitizers) and runs each for SECONDS (default 60), one after the other, starting from its
# checked-in corpus. Prints each target's executions, coverage and findings; exits 1 when a
# target crashed, leaked, hung (10 s an input) or made one allocation of 64 MB or more (the
# input lands in <build>/fuzz-artifacts/<target>/).
#   fuzz/run-all.sh [SECONDS]      CORVANE_FUZZ_BUILD=<dir> picks the build folder (build/fuzz)
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
build=${CORVANE_FUZZ_BUILD:-build/fuzz}
targets=(dbf_fuzzer mdx_fuzzer expression_fuzzer csv_import_fuzzer)

mkdir -p "$build"
cmake --preset fuzz -B "$build" > "$build/fuzz-configure.log" 2>&1 || { cat "$build/fuzz-configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]}" -j "${CORVANE_FUZZ_JOBS:-2}" > "$build/fuzz-build.log" 2>&1 \
  || { tail -50 "$build/fuzz-build.log"; exit 1; }

# The CSV import writes its tables here, in memory where /dev/shm allows.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export CORVANE_FUZZ_SCRATCH=$scratch

status=0
printf '%-20s %12s %8s %8s  %s\n' target executions cov ft result
for target in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$target
  artifacts=$build/fuzz-artifacts/$target/
  log=$build/fuzz-logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1
           -artifact_prefix="$artifacts")
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  result=ok
  if ! "$build/bin/$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" > "$log" 2>&1; then
    result="CRASH: $(ls -t "$artifacts" | head -1)"
    status=1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  progress=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$progress")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$progress")
  printf '%-20s %12s %8s %8s  %s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $status
