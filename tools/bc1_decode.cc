/*
 * Expands BC1 blocks to RGB bytes. DecodeBc1BlockRow walks one row of blocks, has DecodeBc1Block
 * turn each into 16 pixels through a four-entry palette, and copies the part inside the picture to
 * out.
 */
#include "tools/bc1_decode.h"

#include <algorithm>
#include <cstring>

namespace {

void Widen565(uint32_t c, uint8_t* rgb) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // Repeating the top bits in the low ones stretches the value to the full range: 31 gives 248 | 7
  // = 255, and 0 stays 0.
  rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
  rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
  rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

}  // namespace

void DecodeBc1Block(const uint8_t block[8], uint8_t rgb[16 * 3]) {
  const uint32_t c0 = block[0] | block[1] << 8;
  const uint32_t c1 = block[2] | block[3] << 8;
  uint8_t palette[4][3];
  Widen565(c0, palette[0]);
  Widen565(c1, palette[1]);
  for (int k = 0; k < 3; ++k) {
    const int a = palette[0][k], b = palette[1][k];
    // The raw 16-bit colours are compared, not the widened channels. Channels 255 and 0 yield 170
    // and 85 here, or 127 and 0 in the other case.
    if (c0 > c1) {
      palette[2][k] = static_cast<uint8_t>((2 * a + b) / 3);
      palette[3][k] = static_cast<uint8_t>((a + 2 * b) / 3);
    } else {
      palette[2][k] = static_cast<uint8_t>((a + b) / 2);
      palette[3][k] = 0;
    }
  }
  // The last byte is made unsigned first because shifting it by 24 as an int could reach the sign
  // bit.
  const uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | uint32_t{block[7]} << 24;
  for (int i = 0; i < 16; ++i) {
    std::memcpy(rgb + 3 * i, palette[(indices >> (2 * i)) & 3], 3);
  }
}

int32_t DecodeBc1BlockRow(const uint8_t* blocks, int32_t width, int32_t height, int32_t blockRow,
                          uint8_t* out) {
  // Blocks are stored whole even where the picture clips them: a width of 5 has 2 blocks across,
  // the second giving 1 column.
  const int32_t blocksAcross = (width + 3) / 4;
  const int32_t rows = std::min(4, height - 4 * blockRow);
  const uint8_t* block = blocks + int64_t{8} * blocksAcross * blockRow;
  uint8_t pixels[16 * 3];
  for (int32_t bx = 0; bx < blocksAcross; ++bx, block += 8) {
    DecodeBc1Block(block, pixels);
    const int32_t columns = std::min(4, width - 4 * bx);
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(out + (int64_t{y} * width + 4 * bx) * 3, pixels + 12 * y, 3 * columns);
    }
  }
  return rows;
}
