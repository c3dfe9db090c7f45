/*
 * Checks the arithmetic that plans the tiles, without writing a file. The requested counts give a
 * tile size by truncating division, and that size divided into the picture gives the real grid,
 * which can differ from the request. The level count follows from the longer tile side, and rows
 * at the top and bottom edge drop levels. The last test reads the compressor settings by byte
 * offset, so it holds their memory layout as well as their values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/tile_plan.h"

namespace {

// The requested counts stand as columns, then rows, but the expected grid as rows, then columns; a
// new case must keep both orders.
struct GridCase {
  int32_t width, height, columns, rows;
  int32_t tileWidth, tileHeight, gridRows, gridColumns, printedTotal, levelCount;
};

// With 10 pixels and 4 columns the tile is 10 / 4 = 2 wide, and 10 / 2 = 5 columns result. With 9
// columns and 3 rows the tiles are 1 by 3: 3 rows of 10 make 30 tiles, while 100 / 3 gives the
// printed 33.
TEST(TileGrid, CountsTilesAgainFromTheTileSize) {
  const GridCase cases[] = {
      {4096, 4096, 4, 4, 1024, 1024, 4, 4, 16, 11},
      {4099, 4096, 4, 4, 1024, 1024, 4, 4, 16, 11},  // three pixel columns left over
      {4096, 4096, 3, 3, 1365, 1365, 3, 3, 9, 11},
      {10, 10, 4, 4, 2, 2, 5, 5, 25, 2},   // more tiles than the counts
      {10, 10, 9, 3, 1, 3, 3, 10, 33, 2},  // printed total above the 30 tiles
      {1024, 512, 1, 1, 1024, 512, 1, 1, 1, 11},
      {45, 45, 3, 3, 15, 15, 3, 3, 9, 4},
      {64, 64, -5, 4, -12, 16, 4, -5, -20, 5},  // no column: no tile
      {64, 64, 4, -5, 16, -12, -5, 4, -21, 5},  // no row: no tile
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " +
                 std::to_string(c.columns) + "x" + std::to_string(c.rows));
    // Stops the test before the grid is computed from counts that leave a tile side of zero.
    ASSERT_TRUE(TileGridFits(c.width, c.height, c.columns, c.rows));
    const TileGrid grid = ComputeTileGrid(c.width, c.height, c.columns, c.rows);
    EXPECT_EQ(grid.tileWidth, c.tileWidth);
    EXPECT_EQ(grid.tileHeight, c.tileHeight);
    EXPECT_EQ(grid.rows, c.gridRows);
    EXPECT_EQ(grid.columns, c.gridColumns);
    // A grid with a negative count has no tile, so the total listed in such a case is not
    // compared.
    if (grid.rows > 0 && grid.columns > 0) {
      EXPECT_EQ(grid.printedTotal, c.printedTotal);
    }
    EXPECT_EQ(grid.levelCount, c.levelCount);
  }
}

// A count is refused when the division gives zero: 10 / 11 and 10 / -11 both truncate to 0, while
// 10 / -10 is -1 and passes. Negative counts are thus not refused for their sign.
TEST(TileGrid, RefusesCountsThatLeaveNoTileSize) {
  struct {
    int32_t width, height, columns, rows;
    bool fits;
  } cases[] = {
      {64, 64, 0, 4, false},  {64, 64, 4, 0, false},   {10, 10, 11, 1, false},
      {10, 10, 1, 11, false}, {10, 10, -11, 1, false}, {10, 10, 1, -11, false},
      {0, 10, 1, 1, false},   {10, 10, 10, 10, true},  {10, 10, -10, 1, true},
      {10, 10, 1, -10, true}, {1, 1, 1, 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TileGridFits(c.width, c.height, c.columns, c.rows), c.fits)
        << c.width << "x" << c.height << " by " << c.columns << "x" << c.rows;
  }
}

// The level count is one more than the halvings needed to reach 1: 3 goes to 1 and has 2 levels, 4
// goes to 2 and 1 and has 3. Sides of zero or less count as one level.
TEST(TileGrid, LevelsAndDroppedLevels) {
  const struct {
    int32_t side, levels;
  } sides[] = {{-5, 1},    {0, 1},     {1, 1},     {2, 2},      {3, 2},     {4, 3},
               {1000, 10}, {1024, 11}, {1365, 11}, {32767, 15}, {32768, 16}};
  for (const auto& s : sides) EXPECT_EQ(LevelCount(s.side), s.levels) << s.side;

  EXPECT_EQ(DropLevels(0, 0), 1);  // a single row counts as the first, not the last
  EXPECT_EQ(DropLevels(0, 1), 1);
  EXPECT_EQ(DropLevels(1, 1), 2);
  // Rows between the first and the last drop nothing; the last one, here row 3, drops two.
  EXPECT_EQ(DropLevels(1, 3), 0);
  EXPECT_EQ(DropLevels(2, 3), 0);
  EXPECT_EQ(DropLevels(3, 3), 2);

  for (int32_t side : {1, 2, 4, 1024, 1 << 30}) EXPECT_TRUE(IsPowerOfTwo(side)) << side;
  for (int32_t side : {0, -4, 3, 15, 1365}) EXPECT_FALSE(IsPowerOfTwo(side)) << side;
}

TEST(TileFileName, RunsBaseColumnAndRowTogether) {
  EXPECT_EQ(TileFileName("hill", 2, 1, TileFileKind::Plain), "hill21.tmt");
  EXPECT_EQ(TileFileName("hill", 2, 1, TileFileKind::Compressed), "hill21c.tmt");
  EXPECT_EQ(TileFileName("", 0, 0, TileFileKind::Plain), "00.tmt");
  // Both names are 112.tmt, because nothing separates the column from the row.
  EXPECT_EQ(TileFileName("", 1, 12, TileFileKind::Plain),
            TileFileName("", 11, 2, TileFileKind::Plain));
  const std::string longBase(300, 'b');
  EXPECT_EQ(TileFileName(longBase, 10, 20, TileFileKind::Compressed), longBase + "1020c.tmt");
}

// Copies the bytes out instead of casting the pointer, because a field may be unaligned: 0x124 is
// no multiple of 8, the usual alignment of a 64-bit pointer.
template <typename T>
T FieldAt(const CompressorSettings& settings, size_t offset) {
  T value;
  memcpy(&value, reinterpret_cast<const uint8_t*>(&settings) + offset, sizeof value);
  return value;
}

TEST(TileCompressorSettings, HoldsTheTilerValuesAndZeroEverywhereElse) {
  TileWriteContext context = {};
  for (TileFileKind kind : {TileFileKind::Plain, TileFileKind::Compressed}) {
    const CompressorSettings s = TileCompressorSettings(kind, &context);
    EXPECT_EQ(FieldAt<float>(s, 0x004), 1.0f);
    EXPECT_EQ(FieldAt<float>(s, 0x008), 1.0f);
    EXPECT_EQ(FieldAt<int16_t>(s, 0x00c), 30);
    EXPECT_EQ(FieldAt<int32_t>(s, 0x010), 2);
    EXPECT_EQ(FieldAt<int32_t>(s, 0x038), 128);
    EXPECT_EQ(FieldAt<float>(s, 0x108), 2.2f);
    EXPECT_EQ(FieldAt<float>(s, 0x10c), 1.0f);
    EXPECT_EQ(FieldAt<float>(s, 0x110), 10.0f);
    EXPECT_EQ(FieldAt<int32_t>(s, 0x11c), kind == TileFileKind::Plain ? 8 : 0);
    EXPECT_EQ(FieldAt<uint8_t>(s, 0x120), kind == TileFileKind::Plain ? 0 : 1);
    // The settings carry the address of the caller's context, so the context has to live as long
    // as they are used.
    EXPECT_EQ(FieldAt<void*>(s, 0x124), &context);

    // Every other byte, padding and the unused filter tables included, is zero.
    const struct {
      size_t offset, size;
    } set[] = {{0x004, 4},
               {0x008, 4},
               {0x00c, 2},
               {0x010, 4},
               {0x038, 4},
               {0x108, 4},
               {0x10c, 4},
               {0x110, 4},
               {0x11c, 4},
               {0x120, 1},
               {0x124, sizeof(void*)}};
    // A field that gets a value needs an entry in the table above besides its own check. The sizes
    // matter: 0x00c covers two bytes, so 0x00e and 0x00f must still be zero.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; i++) {
      bool listed = false;
      for (const auto& f : set) listed |= i >= f.offset && i < f.offset + f.size;
      if (!listed) {
        EXPECT_EQ(bytes[i], 0) << "offset " << i;
      }
    }
  }
}

}  // namespace
