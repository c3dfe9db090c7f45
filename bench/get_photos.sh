#!/bin/bash
# Fetches the photographs the BC1 benchmark measures: the nature set of Debian's
# mate-backgrounds package (downloaded, unpacked, never installed), decoded to PPM
# in bench/work/photos/.
set -euo pipefail

need=()
[ -f /usr/include/squish.h ] || need+=(libsquish-dev)
[ -f /usr/include/stb/stb_dxt.h ] || need+=(libstb-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

here="$(cd "$(dirname "$0")" && pwd)"
work="$here/work"
mkdir -p "$work/photos"
cd "$work"
if ! ls mate-backgrounds_*.deb >/dev/null 2>&1; then
  apt-get download mate-backgrounds
fi
rm -rf unpacked
dpkg-deb -x mate-backgrounds_*.deb unpacked
for jpg in unpacked/usr/share/backgrounds/mate/nature/*.jpg; do
  name="$(basename "$jpg" .jpg)"
  djpeg -pnm "$jpg" >"photos/$name.ppm"
done
rm -rf unpacked
echo "$(ls photos/*.ppm | wc -l) photos in $work/photos"
