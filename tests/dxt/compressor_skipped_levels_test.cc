#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/dxt/compressor_stream_recorder.h"

namespace {

struct SkipCase {
  int32_t width;
  int32_t height;
  int32_t planes;
  int32_t padding;
  int32_t format;
  uint8_t swap;
};

// Formats 0 and 8, 1 x 1 and 2 x 2, odd sides for the plain format, padded
// rows, four planes, and tiles large enough for the worker pool.
const SkipCase kCases[] = {
    {1, 1, 3, 0, 0, 1},     {2, 2, 3, 0, 0, 1},     {4, 8, 4, 5, 0, 0},    {256, 128, 3, 0, 0, 1},
    {1, 1, 3, 0, 8, 0},     {2, 2, 3, 0, 8, 0},     {3, 7, 3, 0, 8, 0},    {37, 5, 4, 3, 8, 1},
    {300, 200, 3, 0, 8, 0}, {256, 256, 3, 0, 8, 0}, {512, 64, 3, 9, 8, 0},
};

// Levels below the first computed one still come as pieces of their full size;
// every other piece, the magic and the header included, holds the same bytes as
// when every level is computed.
TEST(CompressorSkippedLevels, KeepsEveryPieceCountAndTheBytesOfTheOthers) {
  for (const SkipCase& c : kCases) {
    const TestImage image = MakeTestImage(c.width, c.height, 7, c.planes, c.padding);
    const Compressed full = Compress(image, TilerSettings(c.format, c.swap));
    ASSERT_EQ(full.result, 0);
    for (const int skipped : {1, 2, 3, 40}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format
                                      << ", " << skipped << " skipped");
      const Compressed out = Compress(image, TilerSettings(c.format, c.swap), 0, skipped);
      EXPECT_EQ(out.result, 0);
      EXPECT_EQ(out.stray_pieces, 0);
      ASSERT_EQ(out.pieces.size(), full.pieces.size());
      for (size_t i = 0; i < full.pieces.size(); ++i) {
        const bool skippedLevel = i >= 2 && i < 2 + static_cast<size_t>(skipped);
        EXPECT_EQ(out.pieces[i].size(), full.pieces[i].size()) << "piece " << i;
        if (!skippedLevel) {
          EXPECT_TRUE(out.pieces[i] == full.pieces[i]) << "piece " << i;
        }
      }
    }
  }
}

// A first computed level of 0 or below computes every level; a refused call
// delivers nothing whatever level it names.
TEST(CompressorSkippedLevels, NoneSkippedAtZeroOrBelowAndNothingDeliveredWhenRefused) {
  const TestImage image = MakeTestImage(64, 64, 3);
  const CompressorSettings settings = TilerSettings(kTextureFormatDxt1, 1);
  const Compressed full = Compress(image, settings);
  for (const int32_t first : {0, -1, -40}) {
    EXPECT_TRUE(Compress(image, settings, 0, first).pieces == full.pieces) << first;
  }
  CompressorSettings refused = settings;
  refused.mip_map_type = 0;
  const Compressed out = Compress(image, refused, 0, 2);
  EXPECT_EQ(out.result, -4);
  EXPECT_TRUE(out.pieces.empty());
}

}  // namespace
