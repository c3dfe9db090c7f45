/*
 * Checks DXT1 output block by block, by decoding it and by comparing it with blocks encoded
 * directly from the 24-bit output of the same image. Each test compresses an image, splits the
 * result into mip levels and passes each level with its expected size to ForEachBlock, which hands
 * the 8-byte blocks to a lambda. The level size is not read from the output: the tests start from
 * the image's size and halve it as they go, so size and level must advance together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dxt/bc1_encoder.h"
#include "tests/dxt/bc1_test_decoder.h"
#include "tests/dxt/compressor_stream_recorder.h"

namespace {

// Walks the blocks of a DXT1 level: visit(block, bx, by).
template <class Visit>
void ForEachBlock(const std::vector<uint8_t>& level, int32_t width, int32_t height, Visit visit) {
  // Rounded up, so a side of 1 to 4 texels still takes one block: a 2x8 level is 1 by 2 blocks, 16
  // bytes.
  const int32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
  ASSERT_EQ(level.size(), static_cast<size_t>(bw) * bh * 8);
  for (int32_t by = 0; by < bh; ++by) {
    for (int32_t bx = 0; bx < bw; ++bx) visit(level.data() + 8 * (by * bw + bx), bx, by);
  }
}

TEST(CompressorDxt1, PureRedStaysRedOnEveryLevel) {
  struct Case {
    uint8_t swap;
    int want_red5, want_blue5;
  };
  // Input R, G, B = 255, 0, 0: with the swap red; without it the encoder sees blue.
  for (const Case c : {Case{1, 31, 0}, Case{0, 0, 31}}) {
    for (const auto& [w, h] : {std::pair{256, 64}, std::pair{1, 1}, std::pair{2, 8}}) {
      const Compressed out = Compress(MakeSolidImage(w, h, 255, 0, 0), TilerSettings(0, c.swap));
      ASSERT_EQ(out.result, 0);
      int32_t lw = w, lh = h;
      for (const auto& level : Levels(out)) {
        ForEachBlock(level, lw, lh, [&](const uint8_t* block, int32_t bx, int32_t by) {
          const DecodedBc1 d = DecodeBc1ForTest(block);
          for (int i = 0; i < 16; ++i) {
            // Texels beyond the level's edge carry no image colour and are skipped; in a 1x1 level
            // only i = 0 is looked at.
            if (4 * bx + i % 4 >= lw || 4 * by + i / 4 >= lh) continue;
            const uint16_t c565 = d.index[i] == 0 ? d.color0 : d.color1;
            ASSERT_LT(d.index[i], 2) << "a solid block uses an endpoint";
            EXPECT_EQ(c565 >> 11, c.want_red5) << w << "x" << h << " level " << lw << "x" << lh;
            EXPECT_EQ((c565 >> 5) & 63, 0);
            EXPECT_EQ(c565 & 31, c.want_blue5);
          }
        });
        // Halves rounding up, so a side that has reached 1 stays there: 2x8 goes to 1x4, 1x2, 1x1.
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
      }
    }
  }
}

// Each DXT1 level is the BC1 encoding of the same level in 24 bits: red, green,
// blue from working bytes 2, 1, 0, texels outside the level masked out (index 3).
TEST(CompressorDxt1, BlocksEncodeThePlainLevels) {
  for (const auto& [w, h] : {std::pair{64, 32}, std::pair{8, 2}, std::pair{1, 4}}) {
    const TestImage image = MakeTestImage(w, h, 21, 3, 5);
    const Compressed plain = Compress(image, TilerSettings(8, 1));
    const Compressed dxt = Compress(image, TilerSettings(0, 1));
    ASSERT_EQ(dxt.result, 0);
    const auto plain_levels = Levels(plain);
    const auto dxt_levels = Levels(dxt);
    ASSERT_EQ(plain_levels.size(), dxt_levels.size());
    int32_t lw = w, lh = h;
    for (size_t level = 0; level < dxt_levels.size(); ++level) {
      const std::vector<uint8_t>& rgb = plain_levels[level];
      ForEachBlock(dxt_levels[level], lw, lh, [&](const uint8_t* block, int32_t bx, int32_t by) {
        uint8_t rgba[64] = {};
        uint32_t mask = 0;
        for (int i = 0; i < 16; ++i) {
          const int32_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
          if (x >= lw || y >= lh) continue;
          // The plain level has three bytes a texel and no padding between rows, so its row step
          // is 3 * lw.
          const uint8_t* px = rgb.data() + 3 * (static_cast<size_t>(y) * lw + x);
          rgba[4 * i] = px[2];
          rgba[4 * i + 1] = px[1];
          rgba[4 * i + 2] = px[0];
          rgba[4 * i + 3] = 255;
          // An 8x2 level fills only the top two rows of its blocks, giving mask 0x00FF.
          mask |= 1u << i;
        }
        uint8_t want[8];
        EncodeBc1Block(rgba, mask, want);
        EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(want, want + 8))
            << w << "x" << h << " level " << level << " block " << bx << "," << by;
        const DecodedBc1 d = DecodeBc1ForTest(block);
        for (int i = 0; i < 16; ++i) {
          if (!(mask & (1u << i))) {
            // Equal bytes show only agreement with EncodeBc1Block; this pins the index that masked
            // texels get.
            EXPECT_EQ(d.index[i], 3);
          }
        }
      });
      lw = (lw + 1) / 2;
      lh = (lh + 1) / 2;
    }
  }
}

}  // namespace
