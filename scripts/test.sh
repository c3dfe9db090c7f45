#!/usr/bin/env bash
# The whole test suite: the Release build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh --no-build

echo "== release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure | tee build/ctest.log

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPICTILER_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j "$jobs" --output-on-failure | tee build-sanitize/ctest.log

echo "== fuzzing (libFuzzer, ASan + UBSan, 60 s per target)"
bash scripts/fuzz.sh 60

echo "== valgrind: one end-to-end packing and tiling run"
bash scripts/valgrind_e2e.sh build

# One closing line over both test runs (ctest's own lines scroll away above).
# ctest counts a skipped test among those that did not fail and lists it as
# "(Skipped)"; here it is counted apart from those that passed.
summary() { sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1; }
skipped() { grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$1" || true; }
read -r failed1 total1 < <(summary build/ctest.log)
read -r failed2 total2 < <(summary build-sanitize/ctest.log)
skipped1=$(skipped build/ctest.log)
skipped2=$(skipped build-sanitize/ctest.log)
echo "tests: $((total1 - failed1 - skipped1 + total2 - failed2 - skipped2)) passed," \
  "$((failed1 + failed2)) failed, $((skipped1 + skipped2)) skipped"
