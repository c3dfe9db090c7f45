/*
 * Checks how a tile file's header is parsed and how its chain of levels is worked out from the
 * header together with the file's length. The header alone does not settle the chain, because its
 * sides are rounded down while the levels in the file round up, so the length has to decide
 * between candidates. The tests build a file from a TileSpec, sometimes cut, lengthen or patch it,
 * then run ParseTileHeader and InferTileLayout in that order and check the verdict and the levels.
 * Two of them give InferTileLayout a header made by hand and a length, with no file behind them.
 */
#include "tools/tile_reader.h"

#include <gtest/gtest.h>

#include "tests/tools/tool_fixtures.h"

namespace {

using tool_fixtures::MakeTileFile;
using tool_fixtures::TileSpec;

// Needs bytes with a valid header. The EXPECT does not stop the test, so a refused header is
// reported and the inference still runs on it.
TileLayout LayoutOf(const Bytes& bytes) {
  TileHeader header;
  EXPECT_EQ(ParseTileHeader(bytes.data(), int64_t(bytes.size()), &header), TileHeaderStatus::kOk);
  return InferTileLayout(header, int64_t(bytes.size()));
}

// The tile spec gives compressed or not, the full sides, and the number of large levels left out
// of the file.
struct ChainCase {
  const char* name;
  TileSpec tile;
  int firstWidth, firstHeight;  // of the first level in the file
  int levelsInFile;
  TileVerdict verdict;
};

class ChainInference : public testing::TestWithParam<ChainCase> {};

// Files written as pictiler writes them must be read back as whole, with the
// chain the writer used; the first level is the one pixel larger side where the
// tile side was odd.
TEST_P(ChainInference, RecoversTheWrittenChain) {
  const ChainCase& c = GetParam();
  const Bytes bytes = MakeTileFile(c.tile, tool_fixtures::DefaultPixel);
  const TileLayout layout = LayoutOf(bytes);
  EXPECT_EQ(layout.verdict, c.verdict);
  EXPECT_EQ(layout.dropLevels, c.tile.dropLevels);
  // Fatal, because the checks below index the first and last level.
  ASSERT_EQ(int(layout.levels.size()), c.levelsInFile);
  if (c.levelsInFile > 0) {
    EXPECT_EQ(layout.levels[0].width, c.firstWidth);
    EXPECT_EQ(layout.levels[0].height, c.firstHeight);
    // Mip levels count from the tile's full size, so the first one in the file equals the number
    // left out.
    EXPECT_EQ(layout.levels[0].mipLevel, c.tile.dropLevels);
    EXPECT_EQ(layout.levels[0].offset, 32);
    EXPECT_EQ(layout.levels.back().width, 1);
    EXPECT_EQ(layout.levels.back().height, 1);
  }
  EXPECT_TRUE(layout.levelsFieldFits);
  EXPECT_TRUE(layout.alternatives.empty());
  // The header's shifted side loses its low bits, so the tile width is known as a range: with one
  // level dropped, 100 and 101 both give 50. The true width has to lie within it.
  EXPECT_LE(layout.tileWidthMin, c.tile.tileWidth);
  EXPECT_GE(layout.tileWidthMax, c.tile.tileWidth);
  if (c.verdict == TileVerdict::kWhole) {
    EXPECT_EQ(layout.expectedLength, int64_t(bytes.size()));
  }
}

// Each halving rounds up. A side of 101 with one level dropped starts at 51 and runs 51, 26, 13,
// 7, 4, 2, 1, seven levels, while the header says 50. Sides 45 x 13 with two dropped go through 23
// x 7 to 12 x 4, where the header says 11 x 3.
INSTANTIATE_TEST_SUITE_P(
    Tiles, ChainInference,
    testing::Values(
        ChainCase{"InnerSquare", {false, 64, 64, 0}, 64, 64, 7, TileVerdict::kWhole},
        ChainCase{"FirstRow", {false, 64, 64, 1}, 32, 32, 6, TileVerdict::kWhole},
        ChainCase{"LastRow", {false, 64, 64, 2}, 16, 16, 5, TileVerdict::kWhole},
        ChainCase{"InnerOblong", {false, 64, 16, 0}, 64, 16, 7, TileVerdict::kWhole},
        ChainCase{"CompressedInner", {true, 32, 32, 0}, 32, 32, 6, TileVerdict::kWhole},
        ChainCase{"CompressedLastRow", {true, 16, 64, 2}, 4, 16, 5, TileVerdict::kWhole},
        // 100 is no power of two: one level more than the header's 7.
        ChainCase{"PlainNonPowerOfTwo", {false, 100, 100, 0}, 100, 100, 8, TileVerdict::kWhole},
        ChainCase{"OddSideFirstRow", {false, 101, 64, 1}, 51, 32, 7, TileVerdict::kWhole},
        ChainCase{"OddSidesLastRow", {false, 15, 15, 2}, 4, 4, 3, TileVerdict::kWhole},
        ChainCase{"OneBelowFourLastRow", {false, 45, 13, 2}, 12, 4, 5, TileVerdict::kWhole},
        ChainCase{
            "CompressedNonPowerOfTwo", {true, 100, 100, 0}, 100, 100, 8, TileVerdict::kHeaderOnly},
        // A 2 x 2 tile of the last row: both of its levels are left out.
        ChainCase{"EveryLevelDropped", {false, 2, 2, 2}, 0, 0, 0, TileVerdict::kHeaderOnly}),
    [](const testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

TEST(ChainInference, OffsetsAndSizesOfAPlainChain) {
  // 32 + 3 x (1024^2 + 512^2 + ... + 1): the inner 1024 x 1024 tile.
  TileHeader header{kTileMagic, kTileFormatPlain, 1024, 1024, 11, 32, {}};
  // 1398101 is the pixel count of the eleven levels from 1024 x 1024 down to 1 x 1, at 3 bytes
  // each.
  const TileLayout layout = InferTileLayout(header, 32 + 3 * 1398101);
  ASSERT_EQ(layout.verdict, TileVerdict::kWhole);
  ASSERT_EQ(layout.levels.size(), 11u);
  EXPECT_EQ(layout.levels[1].offset, 32 + 3 * 1024 * 1024);
  EXPECT_EQ(layout.levels[1].bytes, 3 * 512 * 512);
  // The last level is one pixel, so it starts one pixel before the end.
  EXPECT_EQ(layout.levels[10].offset, 32 + 3 * 1398100);
}

TEST(ChainInference, CompressedLevelsTakeWholeBlocks) {
  TileHeader header{kTileMagic, kTileFormatCompressed, 8, 2, 4, 32, {}};
  // 8x2, 4x1, 2x1, 1x1: 2 + 1 + 1 + 1 blocks of 8 bytes.
  const TileLayout layout = InferTileLayout(header, 32 + 40);
  ASSERT_EQ(layout.verdict, TileVerdict::kWhole);
  ASSERT_EQ(layout.levels.size(), 4u);
  // A height of 2 still takes a full block row, so 8 x 2 is two blocks.
  EXPECT_EQ(layout.levels[0].bytes, 16);
  EXPECT_EQ(layout.levels[3].offset, 32 + 32);
}

// A negative lengthChange cuts the end off, a positive one appends zeros.
struct DamageCase {
  const char* name;
  TileSpec tile;
  int64_t lengthChange;
  TileVerdict verdict;
  int firstWidth;  // of the chain the verdict is given against
};

class DamagedFiles : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, AreJudgedAgainstTheWrittenChain) {
  const DamageCase& c = GetParam();
  Bytes bytes = MakeTileFile(c.tile, tool_fixtures::DefaultPixel);
  const int64_t whole = int64_t(bytes.size());
  bytes.resize(size_t(whole + c.lengthChange), 0);
  const TileLayout layout = LayoutOf(bytes);
  EXPECT_EQ(layout.verdict, c.verdict);
  // Uses at(), which throws on an empty chain where an index would be undefined.
  EXPECT_EQ(layout.levels.at(0).width, c.firstWidth);
  EXPECT_EQ(layout.expectedLength, whole);
  int64_t present = 0;
  for (const TileLevel& level : layout.levels) present += level.bytesPresent;
  // Bytes past the chain belong to no level. The 16 x 16 tile holds 1023 bytes of levels, and its
  // 5 trailing bytes leave that sum unchanged.
  EXPECT_EQ(present, std::min(whole, int64_t(bytes.size())) - 32);
}

// In OddSideCut the chain from 17 needs 1227 bytes of levels and the file has 1226. Measured
// against the header's 16, which needs 1023, the same file would look 203 bytes too long instead
// of one short.
INSTANTIATE_TEST_SUITE_P(
    Tiles, DamagedFiles,
    testing::Values(
        DamageCase{"CutInFirstLevel", {false, 64, 64, 0}, -12000, TileVerdict::kTruncated, 64},
        DamageCase{"LastPixelMissing", {false, 64, 64, 1}, -3, TileVerdict::kTruncated, 32},
        DamageCase{
            "CompressedLastBlockMissing", {true, 64, 64, 2}, -8, TileVerdict::kTruncated, 16},
        DamageCase{"TrailingBytes", {false, 16, 16, 0}, 5, TileVerdict::kLonger, 16},
        // Odd sides: the short file is still judged against its own
        // larger first level, not the header's size.
        DamageCase{"OddSideCut", {false, 33, 33, 1}, -1, TileVerdict::kTruncated, 17}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A header without data is not called truncated, yet its seven levels are still listed, with no
// bytes present.
TEST(ChainInference, HeaderOnlyIsItsOwnVerdict) {
  const Bytes bytes = tool_fixtures::TileHeaderBytes({false, 64, 64, 0});
  const TileLayout layout = LayoutOf(bytes);
  EXPECT_EQ(layout.verdict, TileVerdict::kHeaderOnly);
  EXPECT_EQ(layout.levels.size(), 7u);
  EXPECT_EQ(layout.levels[0].bytesPresent, 0);
}

TEST(ChainInference, LevelsFieldThatFitsNoTileIsReported) {
  Bytes bytes = MakeTileFile({false, 16, 16, 0}, tool_fixtures::DefaultPixel);
  // Byte 16 is the low byte of the fifth little-endian word.
  bytes[16] = 9;  // levels: a 16 x 16 tile has 5
  const TileLayout layout = LayoutOf(bytes);
  EXPECT_FALSE(layout.levelsFieldFits);
  // A wrong levels field is reported separately and does not spoil the verdict, which follows from
  // the sides and the length.
  EXPECT_EQ(layout.verdict, TileVerdict::kWhole);
  EXPECT_EQ(layout.levels.size(), 5u);
}

TEST(ChainInference, TransposedOddSidesAreListedAsAlternatives) {
  // A 33 x 32 and a 32 x 33 tile of the first row give the same header and the
  // same number of bytes.
  const TileLayout layout = LayoutOf(MakeTileFile({false, 33, 32, 1}, tool_fixtures::DefaultPixel));
  EXPECT_EQ(layout.verdict, TileVerdict::kWhole);
  ASSERT_EQ(layout.alternatives.size(), 1u);
  // The wider first level is taken on a tie.
  EXPECT_EQ(std::make_pair(layout.levels[0].width, layout.levels[0].height),
            std::make_pair(17, 16));
  // Alternatives give first-level sides and leave out the chain already chosen.
  EXPECT_EQ(layout.alternatives[0], std::make_pair(16, 17));
}

// Each case changes one byte of a good file. Byte 11 is the top byte of the width, so 0x80 there
// sets its sign bit.
TEST(TileHeaderParsing, RefusesWhatIsNoTileFile) {
  struct Case {
    const char* name;
    int byte;
    uint8_t value;
    TileHeaderStatus status;
  } cases[] = {
      {"magic", 0, 0x3A, TileHeaderStatus::kBadMagic},
      {"format", 4, 4, TileHeaderStatus::kBadFormat},
      {"headerSize", 20, 64, TileHeaderStatus::kBadHeaderSize},
      {"negative width", 11, 0x80, TileHeaderStatus::kBadFields},
      {"levels 0", 16, 0, TileHeaderStatus::kBadFields},
  };
  for (const Case& c : cases) {
    Bytes bytes = MakeTileFile({false, 4, 4, 0}, tool_fixtures::DefaultPixel);
    bytes[size_t(c.byte)] = c.value;
    TileHeader header;
    EXPECT_EQ(ParseTileHeader(bytes.data(), int64_t(bytes.size()), &header), c.status) << c.name;
  }
  // One byte under the header size. The zeros would fail the magic check too, so the length must
  // be looked at first.
  const Bytes shortFile(31, 0);
  TileHeader header;
  EXPECT_EQ(ParseTileHeader(shortFile.data(), 31, &header), TileHeaderStatus::kTooShort);
}

}  // namespace
