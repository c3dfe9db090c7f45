#!/usr/bin/env bash
# The compressor's benchmarks on real photographs.
#
# 1. BC1 quality and speed (build-bench/bc1_quality_bench): the DXT1 levels the tiler
#    really writes, 256 x 256 tiles with each tile file's levels (the first tile row
#    leaves out level 0, the last row levels 0 and 1), for four content sets:
#      crops     1024^2 centre crops of the photos, JPEG quality 90 4:2:0 and back, 4 x 4 tiles
#      detailed  the most detailed 1024^2 window of each photo, same round trip, 4 x 4 tiles
#      whole     the photos as decoded, their largest centred area of whole tiles
#      mips      the photos halved and quartered (the compressor's filter), JPEG round trip,
#                then as whole
#    Encoders on the same pixels in the same process: pictiler through CompressTextureFrom
#    (format DXT1, as the tile loop calls it) and its block encoder EncodeBC1Blocks,
#    libsquish cluster fit and iterative cluster fit (uniform weights), stb_dxt HIGHQUAL,
#    rgbcx levels 10 and 18 (when its folder is found: PICTILER_RGBCX_DIR, else
#    shared/peers/rgbcx beside the tree or one of its parents; left out with a note).
#    Columns: PSNR in dB from the squared R, G, B error pooled over every texel of every
#    level, under a truncating ((2a + b) / 3 rounded down), a rounding ((2a + b + 1) / 3)
#    and an exact (unrounded) palette decoder, endpoints widened by bit replication;
#    Mpix/s on one thread, the median of 5 repetitions (3 for slow encoders) on the
#    same sample of tiles (about 0.5 Mpix per set; for CompressTextureFrom the time includes
#    its mip chain); the speed against stb_dxt HIGHQUAL; the share of three-colour
#    blocks. One table per set and one pooled over all sets. About 80 s.
#    --quick: four photos, crops and detailed, pictiler, libsquish cluster fit, stb_dxt
#    HIGHQUAL and rgbcx 18, about 10 s. Other options go to bc1_quality_bench
#    (--sets=, --encoders=, --photos=N, --threads=N (quality part, default 8), --reps=N,
#    --no-speed, --jpeg-whole: crops and windows cut from the whole photo after its JPEG
#    round trip, --dump=blocks.csv: per block and encoder the three errors and the bytes).
# 2. The mip chain against level 1 alone and whole calls on one thread and on all
#    (build-bench/compressor_bench, Google Benchmark); skipped with --quick.
#
# Usage: bench/compressor.sh [--quick] [bc1_quality_bench options] [--benchmark_* flags]
# Settings: BENCH_QUALITY=0 skips part 1, BENCH_CHAIN=0 part 2. Timings to quote: run it
# under the machine's benchmark lock.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
quality_args=()
chain_args=()
quick=0
for arg in "$@"; do
  case "$arg" in
    --benchmark_*) chain_args+=("$arg") ;;
    --quick) quick=1; quality_args+=("$arg") ;;
    *) quality_args+=("$arg") ;;
  esac
done
bash bench/get_photos.sh >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
rgbcx=()
[ -n "${PICTILER_RGBCX_DIR:-}" ] && rgbcx=(-DPICTILER_RGBCX_DIR="$PICTILER_RGBCX_DIR")
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPICTILER_BENCH=ON "${rgbcx[@]}" >/dev/null
cmake --build build-bench -j "$jobs" --target bc1_quality_bench compressor_bench >/dev/null
if [ "${BENCH_QUALITY:-1}" != 0 ]; then
  echo "== BC1 encoders on the levels the tiler writes"
  ./build-bench/bc1_quality_bench "${quality_args[@]}"
fi
if [ "$quick" = 0 ] && [ "${BENCH_CHAIN:-1}" != 0 ]; then
  echo "== mip chain and whole calls"
  ./build-bench/compressor_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    "${chain_args[@]}"
fi
