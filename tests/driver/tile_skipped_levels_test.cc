/*
 * Writes each tile twice and expects equal files and equal standard output. FileFromWholeStream
 * lets the compressor compute every level and leaves the dropping to the callback, while
 * WriteTileFile skips the dropped levels beforehand. Both read the same tile out of a larger
 * random picture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "driver/tile_loop.h"
#include "tiles/tile_file.h"

namespace {

struct TileCase {
  TileFileKind kind;
  int32_t width;
  int32_t height;
};

// The file the tile loop would write if the compressor computed every level:
// the header, then the levels the callback lets through.
std::vector<uint8_t> FileFromWholeStream(const ScratchDir& dir, const TileCase& c,
                                         const uint8_t* pixels, int32_t pitch, int32_t levels,
                                         int32_t dropLevels) {
  const std::string name = dir / "whole.tmt";
  FILE* stream = fopen(name.c_str(), "wb");
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  EXPECT_NE(stream, nullptr);
  const int32_t format = c.kind == TileFileKind::Plain ? kTileFormatPlain : kTileFormatCompressed;
  EXPECT_EQ(WriteTileHeader(stream, format, c.width, c.height, levels, dropLevels), 1);
  TileWriteContext context = {};
  context.stream = stream;
  context.skipHeader = 1;
  context.levels = levels;
  context.dropLevels = dropLevels;
  const CompressorSettings settings = TileCompressorSettings(c.kind, &context);
  CompressTexture(pixels, c.width, c.height, pitch, &settings, 3, nullptr, nullptr);
  // Closing flushes the buffered levels, so it has to come before the file is read back.
  fclose(stream);
  return ReadFileBytes(dir / "whole.tmt");
}

// WriteTileFile leaves the dropped levels uncomputed; its files and its output
// must not show it.
TEST(TileSkippedLevels, FilesAreThoseOfTheWholeStream) {
  // The compressed sizes are powers of two because other compressed tiles keep only their header.
  // The small tiles reach the limits: 1x1 has one level and 2x2 has two, so dropping 2 asks for at
  // least all of them.
  const TileCase cases[] = {
      {TileFileKind::Compressed, 1, 1},     {TileFileKind::Compressed, 2, 2},
      {TileFileKind::Compressed, 256, 128}, {TileFileKind::Plain, 1, 1},
      {TileFileKind::Plain, 2, 2},          {TileFileKind::Plain, 48, 20},
      {TileFileKind::Plain, 200, 150},
  };
  constexpr int32_t kPictureWidth = 300;
  std::vector<uint8_t> picture(kPictureWidth * 3 * 160);
  // The fixed seed gives the same picture in every run.
  std::mt19937 random(5);
  for (uint8_t& b : picture) b = static_cast<uint8_t>(random());
  const int32_t pitch = kPictureWidth * 3;
  for (const TileCase& c : cases) {
    const int32_t levels = LevelCount(c.width > c.height ? c.width : c.height);
    for (const int32_t dropLevels : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " kind "
                                      << static_cast<int>(c.kind) << ", drop " << dropLevels);
      ScratchDir dir;
      ChangeDir in(dir.path());
      // Starts at row 3, pixel 2, so rows lie a full picture width apart and not a tile width. The
      // largest tiles still fit: 2 + 256 of 300 columns, 3 + 150 of 160 rows.
      const uint8_t* tile = picture.data() + 3 * pitch + 6;
      testing::internal::CaptureStdout();
      // WriteTileFile prints the level count and the line end itself; the reference path does not,
      // so they are added around it here.
      printf("%d: ", levels);
      const std::vector<uint8_t> expected =
          FileFromWholeStream(dir, c, tile, pitch, levels, dropLevels);
      printf("\n");
      const std::string expectedOut = testing::internal::GetCapturedStdout();
      testing::internal::CaptureStdout();
      EXPECT_EQ(WriteTileFile(c.kind, "t.tmt", tile, c.width, c.height, pitch, levels, dropLevels),
                1);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), expectedOut);
      EXPECT_TRUE(ReadFileBytes(dir / "t.tmt") == expected);
    }
  }
}

}  // namespace
