#!/usr/bin/env bash
# Whole-run benchmark of pictiler against the cost of decoding the same JPEG.
#
#   bash bench/run.sh [SIZE...]        sizes in pixels a side; default 8192 16384 32768
#
# Test pictures are mosaics of the nature photographs of Debian's mate-backgrounds
# package (downloaded with apt-get download into bench/work/, unpacked, never
# installed), encoded as baseline 4:2:0 JPEG at quality 90. For every size, one
# round of runs is, in this order:
#   floor      djpeg -dct int of the JPEG to a PPM file (decode + write the pixels)
#   memory     the same decode into one buffer in memory, nothing written
#              (bench/decode_floor.cc: what any serial decode costs at least)
#   tiling     pictiler in a folder that holds only the container (default 4 x 4 grid)
#   1 core     the same, under taskset -c 0
#   2 cores    the same, under taskset -c 0,1
# and at 8192 also the job done with ImageMagick alone: crop the grid, then per
# tile a DXT1 DDS and an uncompressed DDS with full mip chains, one process per
# core. Rounds repeat and medians are printed: wall time, CPU time, peak resident
# memory, the ratios against the floor, cost per megapixel.
#
# The tile files and the standard output of every pictiler variant are hashed;
# the first run records bench/checksums/<size>.sha256, later runs print MATCH
# or MISMATCH against it.
#
# Environment:
#   PICTILER=path        binary to measure (default build/pictiler, rebuilt from the tree)
#   BENCH_RUNS=n         rounds for every size (default 5 at 8192, 3 above)
#   BENCH_RUNS_<size>=n  rounds for one size
#   BENCH_BASELINE=0     skip the ImageMagick comparison
#   BENCH_VARIANTS="floor memory tiling core1 core2"   the variants to run
#   BENCH_RECORD=1       overwrite the reference checksums
#   BENCH_PHASES=1       run pictiler with PICTILER_PHASES=1 and print the timeline
#                        it writes on standard error (last all-cores run of a size)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
work="$here/work/run"
sums="$here/checksums"
columns=4
rows=4

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(8192 16384 32768)
for size in "${sizes[@]}"; do
  [[ "$size" =~ ^[0-9]+$ ]] && [ "$size" -ge 1280 ] && [ "$size" -le 32768 ] || {
    echo "bench/run.sh: size must be a number from 1280 to 32768, not '$size'" >&2
    exit 2
  }
done
variants="${BENCH_VARIANTS:-floor memory tiling core1 core2}"

# --- tools -----------------------------------------------------------------
need=()
command -v cjpeg >/dev/null && command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
[ -x /usr/bin/time ] || need+=(time)
command -v taskset >/dev/null || need+=(util-linux)
command -v g++ >/dev/null || need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v sha256sum >/dev/null || need+=(coreutils)
if [ "${BENCH_BASELINE:-1}" != 0 ] && ! [ -x /usr/bin/convert ]; then need+=(imagemagick); fi
if [ ${#need[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
fi
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin="$(command -v convert || true)"

pictiler="${PICTILER:-$root/build/pictiler}"
# The default binary is brought up to date with the source first.
if [ -z "${PICTILER:-}" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j8 --target pictiler >/dev/null
fi
[ -x "$pictiler" ] || { echo "bench/run.sh: no binary at $pictiler" >&2; exit 1; }
pictiler="$(cd "$(dirname "$pictiler")" && pwd)/$(basename "$pictiler")"

mkdir -p "$work" "$sums"
mosaic="$work/mosaic"
if ! [ -x "$mosaic" ] || [ "$here/mosaic.cc" -nt "$mosaic" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$mosaic" "$here/mosaic.cc"
fi
decode_floor="$work/decode_floor"
if ! [ -x "$decode_floor" ] || [ "$here/decode_floor.cc" -nt "$decode_floor" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$decode_floor" "$here/decode_floor.cc" -ljpeg
fi
phases="${BENCH_PHASES:-0}"
[ "$phases" = 0 ] && phases=""

# --- photographs -------------------------------------------------------------
photos=("$work"/photos/*.ppm)
if ! [ -f "${photos[0]}" ]; then
  (
    cd "$here/work"
    ls mate-backgrounds_*.deb >/dev/null 2>&1 || apt-get download mate-backgrounds >/dev/null
    rm -rf "$work/unpacked"
    dpkg-deb -x "$(ls mate-backgrounds_*.deb | head -1)" "$work/unpacked"
    mkdir -p "$work/photos"
    for jpg in "$work"/unpacked/usr/share/backgrounds/mate/nature/*.jpg; do
      djpeg -pnm -outfile "$work/photos/$(basename "$jpg" .jpg).ppm" "$jpg"
    done
    rm -rf "$work/unpacked"
  )
  photos=("$work"/photos/*.ppm)
fi

# --- helpers -----------------------------------------------------------------
now() { date +%s.%N; }

# measure LABEL DIR COMMAND...: runs COMMAND in DIR under /usr/bin/time and appends
# "wall cpu rss_kib" to $work/<LABEL>.times; standard output goes to $work/<LABEL>.out.
measure() {
  local label="$1" dir="$2"
  shift 2
  sync
  local start end
  start=$(now)
  (cd "$dir" && /usr/bin/time -v -o "$work/$label.rusage" "$@" >"$work/$label.out" 2>"$work/$label.err") || {
    echo "bench/run.sh: $label failed (exit $?); see $work/$label.err" >&2
    tail -5 "$work/$label.err" >&2
    exit 1
  }
  end=$(now)
  awk -v s="$start" -v e="$end" -F': ' '
    /User time/ {u = $2} /System time/ {t = $2} /Maximum resident set size/ {m = $2}
    END {printf "%.3f %.3f %d\n", e - s, u + t, m}' "$work/$label.rusage" >>"$work/$label.times"
}

# median COLUMN FILE
median() {
  sort -g -k"$1","$1" "$2" | awk -v c="$1" '{v[NR] = $c} END {
    if (NR == 0) {print "nan"; exit}
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# tile_sums DIR OUTFILE: sha256 of every tile file, then of standard output
tile_sums() {
  local dir="$1" out="$2" stdout_file="$3"
  (cd "$dir" && find . -maxdepth 1 -name '*.tmt' -printf '%f\n' | LC_ALL=C sort | xargs -r sha256sum) >"$out"
  echo "$(sha256sum <"$stdout_file" | cut -d' ' -f1)  (stdout)" >>"$out"
}

verdicts=()
check_sums() {
  local size="$1" label="$2" dir="$3"
  local got="$work/$label.sha256" ref="$sums/$size.sha256"
  tile_sums "$dir" "$got" "$work/$label.out"
  if ! [ -f "$ref" ] || [ "${BENCH_RECORD:-0}" = 1 ]; then
    cp "$got" "$ref"
    verdicts+=("$size $label: RECORDED $(($(wc -l <"$ref") - 1)) tile files in bench/checksums/$size.sha256")
  elif cmp -s "$got" "$ref"; then
    verdicts+=("$size $label: MATCH ($(($(wc -l <"$ref") - 1)) tile files and stdout)")
  else
    local differing
    differing=$(diff "$ref" "$got" | grep -c '^>' || true)
    verdicts+=("$size $label: MISMATCH: $differing lines differ from bench/checksums/$size.sha256")
  fi
}

clear_tiles() { find "$1" -mindepth 1 -maxdepth 1 ! -name 'photo_*.cpg' -exec rm -rf {} +; }

runs_for() {
  local size="$1" var="BENCH_RUNS_$1"
  if [ -n "${!var:-}" ]; then echo "${!var}"
  elif [ -n "${BENCH_RUNS:-}" ]; then echo "$BENCH_RUNS"
  elif [ "$size" -le 8192 ]; then echo 5
  else echo 3; fi
}

has() { [[ " $variants " == *" $1 "* ]]; }

declare -A per_mp

# --- one size ----------------------------------------------------------------
bench_size() {
  local size="$1" runs
  runs=$(runs_for "$size")
  local dir="$work/s$size"
  local jpg="$work/pic$size.jpg"
  if ! [ -s "$jpg" ]; then
    echo "making $size x $size test picture..."
    "$mosaic" "$size" "$size" "${photos[@]}" | cjpeg -quality 90 -sample 2x2 -dct int -outfile "$jpg.part"
    mv "$jpg.part" "$jpg"
  fi
  rm -rf "$dir"
  mkdir -p "$dir/pack" "$dir/tiles" "$dir/floor"
  ln "$jpg" "$dir/pack/pic$size.jpg" 2>/dev/null || cp "$jpg" "$dir/pack/pic$size.jpg"
  (cd "$dir/pack" && "$pictiler" "pic$size.jpg" >/dev/null)
  mv "$dir/pack/photo_${columns}${rows}pic$size.cpg" "$dir/tiles/"
  rm -rf "$dir/pack"
  local container_bytes
  container_bytes=$(stat -c %s "$dir/tiles/photo_${columns}${rows}pic$size.cpg")
  rm -f "$work"/*.times

  local cores
  cores=$(nproc)
  for ((i = 1; i <= runs; i++)); do
    if has floor; then
      rm -f "$dir/floor/pic.ppm"
      measure floor "$dir/floor" djpeg -dct int -outfile pic.ppm "$jpg"
      rm -f "$dir/floor/pic.ppm"
    fi
    if has memory; then
      measure memory "$dir/floor" "$decode_floor" "$jpg"
    fi
    local label
    for label in tiling core1 core2; do
      has "$label" || continue
      clear_tiles "$dir/tiles"
      case "$label" in
        tiling) measure "$label" "$dir/tiles" env ${phases:+PICTILER_PHASES=1} "$pictiler" ;;
        core1) measure "$label" "$dir/tiles" taskset -c 0 "$pictiler" ;;
        core2) measure "$label" "$dir/tiles" taskset -c 0,1 "$pictiler" ;;
      esac
      [ "$i" -gt 1 ] || check_sums "$size" "$label" "$dir/tiles"
    done
    clear_tiles "$dir/tiles"
  done

  if [ "$size" = 8192 ] && [ "${BENCH_BASELINE:-1}" != 0 ] && [ -n "$convert_bin" ]; then
    local im="$dir/im" tile=$((size / columns)) mips=0 side
    for ((side = size / columns; side > 1; side >>= 1)); do mips=$((mips + 1)); done
    mkdir -p "$im"
    cat >"$work/im_job.sh" <<EOF
set -e
"$convert_bin" "$jpg" -crop ${columns}x${rows}@ +repage tile_%d.ppm
ls tile_*.ppm | xargs -P $cores -I{} sh -c '
  "$convert_bin" {} -define dds:compression=dxt1 -define dds:mipmaps=$mips \$(basename {} .ppm)c.dds &&
  "$convert_bin" {} -define dds:compression=none -define dds:mipmaps=$mips \$(basename {} .ppm).dds'
EOF
    local im_runs=$((runs < 3 ? runs : 3))
    for ((i = 1; i <= im_runs; i++)); do
      rm -rf "${im:?}"/*
      measure imagemagick "$im" bash "$work/im_job.sh"
    done
    rm -rf "$im"
    echo "ImageMagick tiles of ${tile}x${tile}: $mips mip levels below the top one" >"$work/imagemagick.note"
  fi

  # --- report --------------------------------------------------------------
  local mp
  mp=$(awk -v s="$size" 'BEGIN {printf "%.1f", s * s / 1e6}')
  echo
  echo "== ${size} x ${size} (${mp} MP), container $((container_bytes / 1048576)) MiB, $runs runs, medians =="
  printf '%-34s %9s %9s %10s %10s\n' "" "wall s" "cpu s" "peak MiB" "wall ms/MP"
  local label name
  for label in floor memory tiling core1 core2 imagemagick; do
    [ -s "$work/$label.times" ] || continue
    case "$label" in
      floor) name="djpeg -dct int to PPM (floor)" ;;
      memory) name="libjpeg decode into memory" ;;
      tiling) name="pictiler, all $cores cores" ;;
      core1) name="pictiler, taskset -c 0" ;;
      core2) name="pictiler, taskset -c 0,1" ;;
      imagemagick) name="ImageMagick crop + DDS, -P $cores" ;;
    esac
    local wall cpu rss
    wall=$(median 1 "$work/$label.times")
    cpu=$(median 2 "$work/$label.times")
    rss=$(median 3 "$work/$label.times")
    eval "${label}_wall=$wall ${label}_rss=$rss"
    printf '%-34s %9.2f %9.2f %10.0f %10.2f\n' "$name" "$wall" "$cpu" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')" \
      "$(awk -v w="$wall" -v s="$size" 'BEGIN {print w * 1000 / (s * s / 1e6)}')"
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "nan"}'; }
  if [ -s "$work/floor.times" ] && [ -s "$work/tiling.times" ]; then
    echo "tiling / floor              $(ratio "$tiling_wall" "$floor_wall")   (target <= 0.9)"
  fi
  if [ -s "$work/memory.times" ] && [ -s "$work/tiling.times" ]; then
    echo "tiling / in-memory decode   $(ratio "$tiling_wall" "$memory_wall")   (target <= 1.2 at 32768)"
  fi
  if [ -s "$work/floor.times" ] && [ -s "$work/core1.times" ]; then
    echo "one core / floor            $(ratio "$core1_wall" "$floor_wall")   (target <= 5)"
  fi
  if [ -s "$work/tiling.times" ] && [ -s "$work/core1.times" ]; then
    echo "one core / all cores        $(ratio "$core1_wall" "$tiling_wall")"
  fi
  if [ -s "$work/tiling.times" ] && [ -s "$work/core2.times" ]; then
    echo "two cores / all cores       $(ratio "$core2_wall" "$tiling_wall")"
  fi
  if [ -s "$work/tiling.times" ] && [ -s "$work/imagemagick.times" ]; then
    echo "ImageMagick / tiling        $(ratio "$imagemagick_wall" "$tiling_wall")   ($(cat "$work/imagemagick.note"))"
  fi
  if [ -s "$work/tiling.times" ]; then
    local limit_kib
    limit_kib=$(awk -v c="$container_bytes" -v s="$size" \
      'BEGIN {printf "%d", (1.15 * (c + 3 * s * s) + 256 * 1048576) / 1024}')
    local worst=0 f v
    for f in tiling core1 core2; do
      [ -s "$work/$f.times" ] || continue
      v=$(sort -n -k3,3 "$work/$f.times" | tail -1 | cut -d' ' -f3)
      [ "$v" -gt "$worst" ] && worst=$v
    done
    echo "peak memory, worst run      $((worst / 1024)) MiB of $((limit_kib / 1024)) MiB allowed" \
      "($(ratio "$worst" "$limit_kib") of 1.15 x (container + 3 x pixels) + 256 MiB)"
    if [ -n "$phases" ] && grep -q '^phase ' "$work/tiling.err"; then
      echo "timeline of the last all-cores run (PICTILER_PHASES=1, standard error):"
      grep '^phase ' "$work/tiling.err" | sed 's/^/  /'
    fi
    per_mp[$size]=$(awk -v w="$tiling_wall" -v s="$size" 'BEGIN {print w * 1000 / (s * s / 1e6)}')
  fi
}

echo "pictiler: $pictiler"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
for size in "${sizes[@]}"; do bench_size "$size"; done

echo
if [ -n "${per_mp[8192]:-}" ] && [ -n "${per_mp[32768]:-}" ]; then
  echo "cost per MP, 32768 / 8192   $(awk -v a="${per_mp[32768]}" -v b="${per_mp[8192]}" \
    'BEGIN {printf "%.2f", a / b}')   (target <= 1.2)"
fi
for verdict in "${verdicts[@]}"; do echo "checksums $verdict"; done
