#!/usr/bin/env bash
# One end-to-end run under valgrind's memcheck: packing, then tiling into a 4 x 4
# grid, of a 256 x 256 crop of the sample photograph. Fails on any memcheck
# error, on another ending than "done", or on missing tile files. The program
# keeps its large buffers to the end by design, so leaks are not looked at.
# Usage: scripts/valgrind_e2e.sh [build-dir]   (default build; uses its pictiler)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build}/pictiler")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jpegtran -crop 256x256+512+256 samples/twowings.jpg >"$work/crop.jpg"
cd "$work"

memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=no --track-origins=yes)
"${memcheck[@]}" "$binary" crop.jpg >pack.out || { cat pack.out; exit 1; }
grep -qx 'convert (crop.jpg) to (photo_44crop.cpg)=done' pack.out
"${memcheck[@]}" "$binary" >tile.out || { tail -n 5 tile.out; exit 1; }
[ "$(tail -n 1 tile.out)" = "done" ] || { tail -n 5 tile.out; exit 1; }
tiles=$(find . -name 'crop*.tmt' | wc -l)
[ "$tiles" -eq 32 ] || { echo "valgrind_e2e: $tiles tile files, not 32"; exit 1; }
echo "valgrind_e2e: packing and tiling clean under memcheck, $tiles tile files"
