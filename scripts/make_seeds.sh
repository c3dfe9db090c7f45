#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets (fuzz/make_seeds.cc) into
# OUTDIR/<target>/seed-*, replacing the seeds there and keeping every other file
# (the crash inputs of the regression corpus). OUTDIR defaults to the committed
# regression corpus, tests/regression/corpus.
# Usage: scripts/make_seeds.sh [OUTDIR]   (builds the tool in build-seeds/)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/regression/corpus}
build=${PICTILER_SEEDS_BUILD:-build-seeds}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_make_seeds >/dev/null
mkdir -p "$out"
find "$out" -type f -name 'seed-*' -delete
"$build/fuzz_make_seeds" "$out"
echo "seeds: $(find "$out" -type f -name 'seed-*' | wc -l) files in $out"
