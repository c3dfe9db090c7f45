#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) and runs every
# target at once, each for a bounded time, from its seeds (made by
# fuzz_make_seeds), the committed regression corpus and what earlier runs found.
#
# Usage: scripts/fuzz.sh [seconds-per-target [jobs-per-target]]   (default 60, 1)
# PICTILER_FUZZ_BUILD names the build folder (default build-fuzz).
# Work folder: build-fuzz/fuzz-work (corpus/, artifacts/, run-<target>/*.log). Exits 1
# when a target crashed; each crashing input is in artifacts/<target>/ and
# belongs, once understood, in tests/regression/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
jobs=${2:-1}
build=${PICTILER_FUZZ_BUILD:-build-fuzz}
targets=(tiling jpeg_decode list_files compressor)
# Longest input per target: room for a few small JPEGs, a settings record and pixels.
declare -A max_len=([tiling]=16384 [jpeg_decode]=16384 [list_files]=4096 [compressor]=1024)

CC=clang CXX=clang++ cmake -S . -B "$build" -DPICTILER_FUZZ=ON -DPICTILER_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! built=$(cmake --build "$build" -j "$(nproc)" --target fuzz_make_seeds "${targets[@]/#/fuzz_}" 2>&1); then
  echo "$built" | tail -n 40
  exit 1
fi

work=$root/$build/fuzz-work
rm -rf "$work/seeds"
"$build/fuzz_make_seeds" "$work/seeds"

export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
# Each target keeps to CPUs of its own (which also keeps the compressor's worker
# pool to that many threads): jobs CPUs from PICTILER_FUZZ_FIRST_CPU on.
cpus=$(nproc)
first=${PICTILER_FUZZ_FIRST_CPU:-0}
pids=()
i=0
for t in "${targets[@]}"; do
  from=$(((first + i * jobs) % cpus))
  to=$(((from + jobs - 1) % cpus))
  [ "$to" -lt "$from" ] && to=$from
  i=$((i + 1))
  rm -rf "$work/run-$t"
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t" "$work/run-$t"
  # Absolute paths throughout: the harness changes into its own scratch folder.
  # Parallel jobs log to fuzz-<n>.log in the target's run folder.
  (cd "$work/run-$t" && exec taskset -c "$from-$to" "$root/$build/fuzz_$t" -max_total_time="$seconds" -timeout=30 \
     -rss_limit_mb=2560 -max_len="${max_len[$t]}" -close_fd_mask=3 -print_final_stats=1 \
     "${parallel[@]}" \
     -artifact_prefix="$work/artifacts/$t/" \
     "$work/corpus/$t" "$work/seeds/$t" "$root/tests/regression/corpus/$t" \
     >"$work/run-$t/main.log" 2>&1) &
  pids+=($!)
done
# A target that died without writing an input (the sanitizer itself crashing,
# say) counts as failed too: its exit status is kept.
declare -A status
i=0
for p in "${pids[@]}"; do
  s=0
  wait "$p" || s=$?
  status[${targets[$i]}]=$s
  i=$((i + 1))
done

failed=0
for t in "${targets[@]}"; do
  runs=$(cat "$work/run-$t"/*.log | awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
  found=$(find "$work/artifacts/$t" -type f | wc -l)
  echo "fuzz $t: $runs runs in ${seconds}s x $jobs, $found crashing inputs," \
    "corpus $(find "$work/corpus/$t" -type f | wc -l) inputs"
  if [ "$found" -gt 0 ] || [ "${status[$t]}" -ne 0 ]; then
    failed=1
    echo "  exit status ${status[$t]}"
    find "$work/artifacts/$t" -type f | sed 's/^/  /'
    cat "$work/run-$t"/*.log | grep -A30 -m1 -E 'ERROR:|check failed|deadly signal|timeout' |
      head -40 || true
  fi
done
exit "$failed"
