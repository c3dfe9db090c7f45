// Photographs for the benchmarks: binary PPM files (as bench/get_photos.sh leaves
// them), whole as RGB pictures or cut into 4x4 blocks of RGBA texels.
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

// An RGB picture: rows from the top without gaps, 3 bytes per pixel.
struct RgbPicture {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Every *.ppm of dir in name order, whole. An unreadable file is reported on stderr
// and left out.
std::vector<RgbPicture> LoadPhotos(const std::string& dir);

// The w x h window of picture whose top-left pixel is (x0, y0); it must lie inside.
RgbPicture CropPicture(const RgbPicture& picture, int x0, int y0, int w, int h);

// The photo folder: $PICTILER_BENCH_PHOTOS, else bench/work/photos of this tree.
std::string BenchPhotoDir();

// Every *.ppm of dir in name order. crop > 0 keeps a centred crop x crop window per
// photo (for quick runs); otherwise each photo is used whole, its sides cut down to a
// multiple of 4. An unreadable file is reported on stderr and left out.
std::vector<PhotoBlocks> LoadPhotoBlocks(const std::string& dir, int crop);
