#!/usr/bin/env bash
# The compressor's benchmarks on real photographs: BC1 quality and single-thread
# speed beside libsquish and stb_dxt, the mip chain against level 1 alone, and
# whole calls on one thread and on all threads.
# Usage: bench/compressor.sh [extra Google Benchmark flags for compressor_bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash bench/get_photos.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPICTILER_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target bc1_quality_bench compressor_bench >/dev/null
echo "== BC1 encoders, level 0 of the photographs, one thread"
./build-bench/bc1_quality_bench
echo "== mip chain and whole calls"
./build-bench/compressor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
