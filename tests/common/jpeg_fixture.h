// JPEG fixtures made in memory with libjpeg's own compressor.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct JpegSpec {
  int width = 64;
  int height = 64;
  int components = 3;  // 1 (grey), 3 (RGB in, YCbCr coded) or 4 (CMYK)
  int quality = 90;
  bool subsample420 = true;  // false: 4:4:4
  bool progressive = false;
  // Sample c of pixel (x, y); the default is a smooth, textured pattern.
  std::function<uint8_t(int x, int y, int c)> sample = nullptr;
};

std::vector<uint8_t> MakeJpeg(const JpegSpec& shape);

// The raw samples MakeJpeg compressed, width * components per row.
std::vector<uint8_t> FixtureSamples(const JpegSpec& shape);

// Decodes with libjpeg (accurate integer IDCT) to width * 3 RGB bytes per row, the
// reference the program's decoder must match. Grey gives its sample three times;
// CMYK gives its first three samples.
std::vector<uint8_t> ReferenceDecode(const std::vector<uint8_t>& jpeg, int* width, int* height);
