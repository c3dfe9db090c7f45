#!/usr/bin/env bash
# Tiles many photos, each in a folder of its own, several at once with GNU
# parallel (Debian package "parallel"), then lists the photos that failed.
#
# Usage: scripts/tile-many.sh [options] PHOTO.jpg...  [-- PARALLEL-OPTIONS...]
#        scripts/tile-many.sh [options] -l LIST       (one photo path a line)
#        scripts/tile-many.sh --one [options] PHOTO.jpg
#        scripts/tile-many.sh --one [options] -l LIST (line $SLURM_ARRAY_TASK_ID)
#
#   -o DIR      where the folders go (default: tiles); PHOTO.jpg becomes DIR/PHOTO/
#   -g CR       the two grid characters, columns then rows (default: 44)
#   -j N        photos at once (default: one per CPU)
#   -p PROGRAM  the pictiler to run (default: pictiler on PATH, else build/pictiler)
#   -l LIST     read the photos from LIST instead of the command line
#   --one       tile one photo here and now (what each parallel job, or each
#               task of a Slurm job array, runs)
#   -- ...      everything after it goes to GNU parallel as it is, e.g.
#               --sshlogin 8/node1,8/node2,: (the folders must be on a file
#               system every machine shares, pictiler installed on each)
#
# Each folder DIR/PHOTO/ ends up with the container photo_CRPHOTO.cpg, the tile
# files PHOTO<c><r>.tmt and PHOTO<c><r>c.tmt, tm.log, pictiler's standard
# output and standard error of both runs in pictiler.out and pictiler.err, and
# its exit code in pictiler.exit. A
# progress bar is shown while the photos are done (on a terminal), then one line
# per failed photo with pictiler's exit code and its explanation, and a count.
# Exit status: 0 when every photo was tiled, 1 when any failed, 2 for a wrong
# command line.
set -euo pipefail

script=$(realpath "$0")
out=tiles
grid=44
jobs=
program=
list=
one=0
photos=()
parallel_options=()

usage() {
  sed -n '2,/^set -euo/p' "$script" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case "$1" in
    -o) out=${2:?}; shift 2 ;;
    -g) grid=${2:?}; shift 2 ;;
    -j) jobs=${2:?}; shift 2 ;;
    -p) program=${2:?}; shift 2 ;;
    -l) list=${2:?}; shift 2 ;;
    --one) one=1; shift ;;
    -h | --help) usage ;;
    --) shift; parallel_options=("$@"); break ;;
    -*) echo "tile-many: unknown option $1" >&2; usage ;;
    *) photos+=("$1"); shift ;;
  esac
done

if [ "${#grid}" -ne 2 ]; then
  echo "tile-many: -g takes two characters (columns, rows), not '$grid'" >&2
  exit 2
fi
if [ -z "$program" ]; then
  if command -v pictiler >/dev/null; then
    program=$(command -v pictiler)
  else
    program="$(dirname "$script")/../build/pictiler"
  fi
fi
if [ ! -x "$program" ]; then
  echo "tile-many: no pictiler at $program (install it, or give -p PROGRAM)" >&2
  exit 2
fi
program=$(realpath "$program")

if [ -n "$list" ]; then
  [ -r "$list" ] || { echo "tile-many: cannot read the list $list" >&2; exit 2; }
  if ((one)) && ((${#photos[@]} == 0)); then
    task=${SLURM_ARRAY_TASK_ID:?"tile-many: --one -l LIST needs SLURM_ARRAY_TASK_ID"}
    photos+=("$(sed -n "${task}p" "$list")")
    [ -n "${photos[0]}" ] || { echo "tile-many: no line $task in $list" >&2; exit 2; }
  else
    while IFS= read -r line; do
      [ -n "$line" ] && photos+=("$line")
    done <"$list"
  fi
fi
((${#photos[@]})) || { echo "tile-many: no photo given" >&2; usage; }

# The folder (and tile base name) of a photo: its file name less the extension.
folder_of() {
  local name
  name=$(basename -- "$1")
  name=${name%.*}
  printf '%s\n' "${name:-photo}"
}

# One photo: packs a copy under its folder's name, renames the container to the
# grid and tiles it. pictiler's own exit code is the job's, also kept in
# pictiler.exit for the summary.
tile_one() {
  local photo=$1 name dir code=0
  name=$(folder_of "$photo")
  dir="$out/$name"
  mkdir -p "$dir"
  # What an earlier run left would be tiled instead (the first photo_*.cpg wins).
  rm -f "$dir"/photo_*.cpg "$dir"/*.tmt "$dir/tm.log"
  if [ -f "$photo" ]; then
    cp -- "$photo" "$dir/$name.jpg"
    (
      cd "$dir"
      "$program" "$name.jpg" >pictiler.out 2>pictiler.err || exit $?
      rm -f -- "$name.jpg"
      [ "$grid" = 44 ] || mv -- "photo_44$name.cpg" "photo_$grid$name.cpg"
      "$program" >>pictiler.out 2>>pictiler.err
    ) || code=$?
  else
    echo "tile-many: cannot read $photo: no such file" >"$dir/pictiler.err"
    : >"$dir/pictiler.out"
    code=13
  fi
  echo "$code" >"$dir/pictiler.exit"
  return "$code"
}

mkdir -p "$out"
out=$(realpath "$out")

if ((one)); then
  status=0
  for photo in "${photos[@]}"; do tile_one "$photo" || status=$?; done
  exit "$status"
fi

# Two photos of the same name would share a folder.
duplicates=$(for photo in "${photos[@]}"; do folder_of "$photo"; done | sort | uniq -d)
if [ -n "$duplicates" ]; then
  echo "tile-many: photos of the same name would share a folder:" $duplicates >&2
  exit 2
fi
if ! command -v parallel >/dev/null; then
  echo "tile-many: GNU parallel is missing (apt-get install parallel)" >&2
  exit 2
fi

# Jobs may run in another folder or on another machine: absolute paths.
given=("${photos[@]}")
for i in "${!photos[@]}"; do photos[i]=$(realpath -m -- "${photos[i]}"); done

progress=()
[ -t 2 ] && progress=(--bar)
# Each job is this script with --one, so that a job is the same here, on
# another machine (--sshlogin) and in a Slurm job array.
printf '%s\0' "${photos[@]}" |
  parallel --will-cite --null -q ${jobs:+-j "$jobs"} "${progress[@]}" "${parallel_options[@]}" \
    bash "$script" --one -o "$out" -g "$grid" -p "$program" {} || true

# Failed photos, in the order given, with pictiler's exit code and the first
# line of its explanation; then tiled photos that have a warning.
failed=0
warned=()
for i in "${!photos[@]}"; do
  dir="$out/$(folder_of "${photos[i]}")"
  code=$(cat "$dir/pictiler.exit" 2>/dev/null || echo "not run")
  if [ "$code" = 0 ]; then
    warning=$(grep -m 1 '^pictiler: warning:' "$dir/pictiler.err" 2>/dev/null || true)
    [ -n "$warning" ] && warned+=("${given[i]}: $warning")
    continue
  fi
  failed=$((failed + 1))
  reason=$(grep -v '^pictiler: warning:' "$dir/pictiler.err" 2>/dev/null | head -n 1 || true)
  echo "failed: ${given[i]} (exit $code): ${reason:-no explanation, see $dir}"
done
for line in "${warned[@]}"; do echo "tiled with a warning: $line"; done
total=${#photos[@]}
echo "tile-many: $((total - failed)) of $total photos tiled, $failed failed; folders in $out"
((failed == 0))
