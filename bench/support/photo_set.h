// Photographs for the benchmarks: binary PPM files (as bench/get_photos.sh leaves
// them) cut into 4x4 blocks of RGBA texels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PhotoBlocks {
  std::string name;
  int width;  // cropped to a multiple of 4
  int height;
  std::vector<uint8_t> blocks;  // 64 bytes per block (R, G, B, 255), rows of blocks
  int BlockCount() const { return static_cast<int>(blocks.size() / 64); }
  long long Pixels() const { return static_cast<long long>(width) * height; }
};

// The photo folder: $PICTILER_BENCH_PHOTOS, else bench/work/photos of this tree.
std::string BenchPhotoDir();

// Every *.ppm of dir in name order. crop > 0 keeps a centred crop x crop window per
// photo (for quick runs); otherwise each photo is used whole, its sides cut down to a
// multiple of 4. An unreadable file is reported on stderr and left out.
std::vector<PhotoBlocks> LoadPhotoBlocks(const std::string& dir, int crop);
