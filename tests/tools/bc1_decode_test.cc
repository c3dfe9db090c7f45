#include "tools/bc1_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

Rgb PixelOf(const uint8_t* rgb, int i) {
  return {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
}

// Hand-made blocks: c0, c1 little-endian, then indices; pixel i at bits 2i.
struct BlockCase {
  const char* name;
  uint8_t block[8];
  Rgb expected[4];  // the colour of index 0..3
};

// Indices 0, 1, 2, 3 in the first row, 3, 2, 1, 0 in the second, then 0s.
constexpr uint8_t kIndexRow0 = 0b11100100, kIndexRow1 = 0b00011011;

const BlockCase kBlocks[] = {
    // c0 = pure red (F800) > c1 = pure blue (001F): four colours.
    {"FourColour",
     {0x00, 0xF8, 0x1F, 0x00, kIndexRow0, kIndexRow1, 0, 0},
     {{255, 0, 0}, {0, 0, 255}, {170, 0, 85}, {85, 0, 170}}},
    // c0 = blue < c1 = red: three colours, index 3 is black.
    {"ThreeColour",
     {0x1F, 0x00, 0x00, 0xF8, kIndexRow0, kIndexRow1, 0, 0},
     {{0, 0, 255}, {255, 0, 0}, {127, 0, 127}, {0, 0, 0}}},
    // c0 == c1 counts as three-colour mode too.
    {"EqualEndpoints",
     {0xE0, 0x07, 0xE0, 0x07, kIndexRow0, kIndexRow1, 0, 0},
     {{0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 0, 0}}},
    // Widening replicates the top bits: 565 value 10000 10000 10000 -> 132, 130, 132.
    {"BitReplication",
     {0x10, 0x84, 0x00, 0x00, kIndexRow0, kIndexRow1, 0, 0},
     {{132, 130, 132}, {0, 0, 0}, {88, 86, 88}, {44, 43, 44}}},
};

class Bc1Blocks : public testing::TestWithParam<BlockCase> {};

TEST_P(Bc1Blocks, DecodeThePalette) {
  const BlockCase& c = GetParam();
  uint8_t rgb[16 * 3];
  DecodeBc1Block(c.block, rgb);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(PixelOf(rgb, i), c.expected[i]) << "index " << i;
    EXPECT_EQ(PixelOf(rgb, 4 + i), c.expected[3 - i]) << "second row, index " << 3 - i;
  }
  for (int i = 8; i < 16; ++i) EXPECT_EQ(PixelOf(rgb, i), c.expected[0]);
}

INSTANTIATE_TEST_SUITE_P(Modes, Bc1Blocks, testing::ValuesIn(kBlocks),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return info.param.name;
                         });

// A level whose sides are not multiples of 4 keeps only the pixels inside it:
// 6 x 5 is two blocks across, two block rows, the second of one pixel row.
TEST(Bc1Levels, BlockRowsAreClippedToTheLevel) {
  std::vector<uint8_t> blocks;
  for (int b = 0; b < 4; ++b) {
    // Solid block b: c0 = c1 = b + 1 in the blue field, every index 0.
    const uint8_t c = uint8_t(b + 1);
    for (uint8_t v :
         {c, uint8_t(0), c, uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0)}) {
      blocks.push_back(v);
    }
  }
  const uint8_t kGuard = 0xEE;
  std::vector<uint8_t> out(4 * 6 * 3 + 1, kGuard);
  ASSERT_EQ(DecodeBc1BlockRow(blocks.data(), 6, 5, 0, out.data()), 4);
  EXPECT_EQ(PixelOf(out.data(), 3), (Rgb{0, 0, 8}));   // block 0: blue 1 widens to 8
  EXPECT_EQ(PixelOf(out.data(), 4), (Rgb{0, 0, 16}));  // block 1
  EXPECT_EQ(PixelOf(out.data(), 3 * 6 + 5), (Rgb{0, 0, 16}));
  EXPECT_EQ(out.back(), kGuard);

  std::fill(out.begin(), out.end(), kGuard);
  ASSERT_EQ(DecodeBc1BlockRow(blocks.data(), 6, 5, 1, out.data()), 1);
  EXPECT_EQ(PixelOf(out.data(), 0), (Rgb{0, 0, 24}));  // block 2
  EXPECT_EQ(PixelOf(out.data(), 5), (Rgb{0, 0, 33}));  // block 3: blue 4 widens to 33
  EXPECT_EQ(out[6 * 3], kGuard);
}

}  // namespace
