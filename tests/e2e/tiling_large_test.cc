// A 1024 x 1024 picture in 4 x 4 tiles of 256 x 256: the full level chains.
#include <gtest/gtest.h>

#include "e2e/tiling_fixture.h"

namespace {

TEST(TilingLarge, FullChainsOfEveryRow) {
  ScratchDir dir;
  const TestPicture picture = MakeTestPicture(1024, 1024);
  const int64_t length = PackPictureAs(dir, picture, "photo_44hill.cpg");

  const RunResult result = RunPictiler(dir.path());

  const TilingModel model = ModelTiling(1024, 1024, 4, 4, "hill");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, TilingPreamble("photo_44hill.cpg", length, 4, 4, "hill", 1024, 1024) +
                            model.lines + "done\n");
  EXPECT_NE(result.out.find("tiling=(256x256)\ncreating 1 of 16  (0x0)\n9: 8 7 6 5 4 3 2 1 \n"),
            std::string::npos);
  EXPECT_NE(result.out.find("creating 5 of 16  (0x1)\n9: 9 8 7 6 5 4 3 2 1 \n"), std::string::npos);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(TileFilesIn(dir).size(), 32u);
  ExpectTileFiles(dir, picture, model);

  // 3 x (256^2 + 128^2 + ... + 1) level bytes in an inner row, less the largest
  // level in row 0 and the two largest in row 3; DXT1 blocks of 8 bytes.
  const struct {
    const char* name;
    size_t length;
  } lengths[] = {{"hill01.tmt", 32 + 262143},
                 {"hill00.tmt", 32 + 65535},
                 {"hill03.tmt", 32 + 16383},
                 {"hill12c.tmt", 32 + 8 * 5463},
                 {"hill30c.tmt", 32 + 8 * (5463 - 4096)},
                 {"hill33c.tmt", 32 + 8 * 343}};
  for (const auto& l : lengths) EXPECT_EQ(ReadFileBytes(dir / l.name).size(), l.length) << l.name;
}

// On one CPU the decoder is held to the row of tiles being written, each row
// decoded into the memory the one before gave back, and every finished file's
// page cache goes once it is on the disk: the run prints and writes exactly
// what a run on all CPUs does, for grids of several rows, rows below the grid,
// and one row.
TEST(TilingLarge, OneCpuRunPrintsAndWritesWhatAnAllCpuRunDoes) {
  const struct {
    int width, height;
    const char* container;
  } cases[] = {
      {1024, 1024, "photo_44hill.cpg"},
      {600, 1030, "photo_23odd.cpg"},
      {512, 256, "photo_41strip.cpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    const TestPicture picture = MakeTestPicture(c.width, c.height);
    ScratchDir all, one;
    PackPictureAs(all, picture, c.container);
    PackPictureAs(one, picture, c.container);
    const RunResult expected = RunPictiler(all.path());
    RunOptions options;
    options.oneCpu = true;
    const RunResult got = RunPictiler(one.path(), {}, options);
    EXPECT_EQ(expected.exitCode, 0);
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    ASSERT_EQ(TileFilesIn(one), TileFilesIn(all));
    for (const std::string& name : TileFilesIn(all)) {
      EXPECT_TRUE(ReadFileBytes(one / name) == ReadFileBytes(all / name)) << name;
    }
  }
}

}  // namespace
