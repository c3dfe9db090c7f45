#!/usr/bin/env bash
# The main job on the bundled sample: installs what is missing, builds, packs
# samples/twowings.jpg into its photo container, tiles the container in a scratch
# folder and draws a mosaic of the tiles so the result can be looked at.
# Usage: scripts/demo.sh [FOLDER]   (default: demo-out/ in the repository)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

out="${1:-$root/demo-out}"
rm -rf "$out"
mkdir -p "$out"
cp samples/twowings.jpg "$out/"
cd "$out"
"$root/build/pictiler" twowings.jpg
"$root/build/pictiler"
if [ -x "$root/build/tmtool" ]; then
  "$root/build/tmtool" mosaic . -o mosaic.png
  echo "mosaic of the plain tiles: $out/mosaic.png"
fi
echo "tiles: $out/twowings*.tmt ($(ls "$out"/*.tmt | wc -l) files)"
