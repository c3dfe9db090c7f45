#include "dxt/level_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dxt/bc1_encoder.h"

namespace {

// Block by block and texel by texel, as the format defines the block row.
std::vector<uint8_t> ReferenceBlockRow(const LevelRows& rows) {
  const int32_t blocks = (rows.width + 3) / 4;
  std::vector<uint8_t> out(static_cast<size_t>(blocks) * 8);
  const int red = rows.swap ? 0 : 2;
  for (int32_t b = 0; b < blocks; ++b) {
    uint8_t rgba[64] = {};
    uint32_t mask = 0;
    for (int32_t y = 0; y < rows.rowCount; ++y) {
      for (int32_t dx = 0; dx < 4; ++dx) {
        const int32_t x = 4 * b + dx;
        if (x >= rows.width) continue;
        const uint8_t* px = rows.rows[y] + static_cast<int64_t>(x) * rows.pixelStride;
        uint8_t* texel = rgba + 4 * (4 * y + dx);
        texel[0] = px[red];
        texel[1] = px[1];
        texel[2] = px[2 - red];
        texel[3] = 255;
        mask |= 1u << (4 * y + dx);
      }
    }
    EncodeBc1Block(rgba, mask, out.data() + 8 * b);
  }
  return out;
}

// Whole and partial blocks, 3 and 4 bytes per pixel, both channel orders; each
// row in a buffer of its own and exactly as long as the row, so that a read past
// a row's end shows under the address sanitizer.
TEST(EncodeBlockRow, GivesTheBlocksOfItsTexels) {
  std::mt19937 random(5);
  for (const int32_t width : {1, 3, 4, 5, 6, 8, 9, 10, 13, 64, 67}) {
    for (const int32_t stride : {3, 4}) {
      for (const bool swap : {false, true}) {
        for (int32_t rowCount = 1; rowCount <= 4; ++rowCount) {
          std::vector<std::vector<uint8_t>> pixels(rowCount);
          LevelRows rows{};
          rows.rowCount = rowCount;
          rows.width = width;
          rows.pixelStride = stride;
          rows.swap = swap;
          for (int32_t y = 0; y < rowCount; ++y) {
            pixels[y].resize(static_cast<size_t>(width) * stride);
            // Smooth ramps with noise, so that blocks differ and channels matter.
            for (size_t i = 0; i < pixels[y].size(); ++i) {
              pixels[y][i] = static_cast<uint8_t>(3 * i + 40 * y + random() % 24);
            }
            rows.rows[y] = pixels[y].data();
          }
          std::vector<uint8_t> out(static_cast<size_t>(BlockRowBytes(width)));
          EncodeBlockRow(rows, out.data());
          EXPECT_EQ(out, ReferenceBlockRow(rows)) << "width " << width << " stride " << stride
                                                  << " swap " << swap << " rows " << rowCount;
        }
      }
    }
  }
}

}  // namespace
