#!/usr/bin/env bash
# scripts/tile-many.sh end to end: photos tiled in parallel into folders of
# their own exactly as pictiler tiles one by hand, failures listed with their
# reason and counted in the exit status, a Slurm array task doing its line of
# the list, reruns not confused by what an earlier run left.
# Usage: tile_many_test.sh PICTILER SOURCE-DIR   (exit 77: skipped)
set -euo pipefail
export LC_ALL=C
pictiler=$(realpath "$1")
source_dir=$(realpath "$2")
script="$source_dir/scripts/tile-many.sh"

for tool in parallel jpegtran; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
# The containers and tile files of a folder, in byte order, on one line.
outputs() { (cd "$1" && ls photo_*.cpg *.tmt | sort | tr '\n' ' '); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

mkdir photos
for i in 1 2 3; do
  jpegtran -crop 128x128+$((i * 64))+64 "$source_dir/samples/twowings.jpg" >"photos/p$i.jpg"
done
echo "not a picture" >photos/bad.jpg

# pictiler by hand on p1 with a 2 x 2 grid: what each folder must match.
mkdir by-hand
cp photos/p1.jpg by-hand/p1.jpg
(cd by-hand && "$pictiler" p1.jpg >pack.out 2>/dev/null && rm p1.jpg &&
  mv photo_44p1.cpg photo_22p1.cpg && "$pictiler" >tile.out 2>/dev/null)

set +e
summary=$(bash "$script" -o out -g 22 -j 3 -p "$pictiler" photos/p1.jpg photos/p2.jpg \
  photos/bad.jpg photos/p3.jpg photos/gone.jpg 2>&1)
status=$?
set -e
echo "$summary"
check "a failed photo makes the exit status 1" [ "$status" -eq 1 ]
check "the summary lists each failure with its exit code and reason, then counts" [ "$summary" = \
"failed: photos/bad.jpg (exit 1): pictiler: cannot decode photo_22bad.cpg: Not a JPEG file: starts with 0x6e 0x6f (packed from a file that is not a JPEG picture, or by a build with another container key)
failed: photos/gone.jpg (exit 13): tile-many: cannot read $work/photos/gone.jpg: no such file
tile-many: 3 of 5 photos tiled, 2 failed; folders in $work/out" ]
for i in 1 2 3; do
  check "p$i has its container and 8 tile files" \
    [ "$(outputs "out/p$i")" = "p${i}00.tmt p${i}00c.tmt p${i}01.tmt p${i}01c.tmt \
p${i}10.tmt p${i}10c.tmt p${i}11.tmt p${i}11c.tmt photo_22p$i.cpg " ]
  check "p$i ends its output with done" [ "$(tail -n 1 "out/p$i/pictiler.out")" = done ]
done
check "p1's output is pictiler's own, byte for byte" \
  cmp -s out/p1/pictiler.out <(cat by-hand/pack.out by-hand/tile.out)
for f in by-hand/*.tmt; do
  check "p1's $(basename "$f") is the one tiled by hand" cmp -s "$f" "out/p1/$(basename "$f")"
done
check "the bad photo keeps pictiler's explanation" grep -q '^pictiler: cannot decode' out/bad/pictiler.err

# A Slurm array task tiles its own line of the list, and only that.
printf '%s\n' "$work/photos/p1.jpg" "$work/photos/p2.jpg" "$work/photos/bad.jpg" >list.txt
check "array task 2 tiles the second photo" \
  env SLURM_ARRAY_TASK_ID=2 bash "$script" --one -l list.txt -o array -p "$pictiler"
check "array task 2 made only p2's folder" [ "$(ls array)" = p2 ]
check "array task 2 used the default grid" [ "$(ls array/p2/*.tmt | wc -l)" -eq 32 ]
set +e
SLURM_ARRAY_TASK_ID=3 bash "$script" --one -l list.txt -o array -p "$pictiler"
status=$?
set -e
check "array task 3 fails with pictiler's exit code" [ "$status" -eq 1 ]

# A rerun with another grid takes the new container, not the one left before.
check "a rerun with another grid" bash "$script" -o out -g 11 -p "$pictiler" photos/p1.jpg
check "the rerun's folder holds only the new grid's files" \
  [ "$(outputs out/p1)" = "p100.tmt p100c.tmt photo_11p1.cpg " ]

# Command lines that cannot work are refused before anything runs.
mkdir other
cp photos/p1.jpg other/p1.jpg
for args in "-g 4 photos/p1.jpg" "photos/p1.jpg other/p1.jpg" "-p /nonexistent photos/p1.jpg" ""; do
  set +e
  # shellcheck disable=SC2086
  bash "$script" -o refused $args 2>/dev/null
  status=$?
  set -e
  check "'$args' is refused with exit status 2" [ "$status" -eq 2 ]
done
check "nothing was tiled for refused command lines" [ ! -e refused/p1 ]

echo "tile_many_test: $failures failed"
[ "$failures" -eq 0 ]
