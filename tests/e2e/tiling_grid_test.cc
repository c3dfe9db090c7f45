// Whole tiling runs over grids of many shapes: standard output, standard error,
// exit code and every tile file.
#include <gtest/gtest.h>

#include "e2e/tiling_fixture.h"

namespace {

// Tile names join base, column and row with no separator, so 1 then 12 and 11 then 2 both give
// "112". The text is compared with standard error as a whole, line end included.
const char kNamesCoincide[] =
    "pictiler: warning: tile names coincide beyond ten columns or rows (column 1, row 12 and "
    "column 11, row 2 are both n112); later tiles replace earlier ones\n";

struct GridRun {
  const char* label;
  int width, height;
  std::string container;
  // The counts asked for, which must agree with the two characters after "photo_" in the
  // container: each counts from '0', so ';' is 11 and 'a' is 49. The grid made can be larger: 10
  // pixels in 4 columns give tiles 2 wide, and 5 of them fit.
  int columns, rows;
  std::string base;
  std::string err;                     // standard error, whole
  // Checked apart from the computed model, so a mistake shared by the model and the program still
  // shows.
  std::vector<std::string> mustPrint;  // lines the output must hold, as written out
};

// GoogleTest finds this by argument lookup, so it must stay in GridRun's namespace; without it a
// failing case would be shown as raw bytes.
void PrintTo(const GridRun& run, std::ostream* os) {
  *os << run.label;
}

class TilingGrid : public testing::TestWithParam<GridRun> {};

TEST_P(TilingGrid, PrintsAndWritesEveryTile) {
  const GridRun& run = GetParam();
  ScratchDir dir;
  const TestPicture picture = MakeTestPicture(run.width, run.height);
  const int64_t length = PackPictureAs(dir, picture, run.container);

  // Without arguments the program tiles the container, the one file packing left in the folder.
  const RunResult result = RunPictiler(dir.path());

  const TilingModel model = ModelTiling(run.width, run.height, run.columns, run.rows, run.base);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, TilingPreamble(run.container, length, run.columns, run.rows, run.base,
                                       run.width, run.height) +
                            model.lines + "done\n");
  EXPECT_EQ(result.err, run.err);
  for (const std::string& line : run.mustPrint) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line;
  }
  ExpectTileFiles(dir, picture, model);
}

// The warning names a picture size that gives power-of-two tiles in the grid,
// and digit counts that give them without resizing when there are any.
std::string NotPowerOfTwo(const char* size, const std::string& rename, const char* resized,
                          const char* tiles, const char* base) {
  // The rename text is a sentence fragment put in front of "resize", so unless empty it must end
  // in ", or ".
  return std::string("pictiler: warning: ") + size +
         " tiles are not powers of two, so the DXT1 files (c.tmt) hold only their header; " +
         rename + "resize the picture to " + resized + " for " + tiles +
         " tiles in this grid (convert " + base + ".jpg -resize '" + resized + "!' sized/" + base +
         ".jpg, then pack that; README: DXT1 sizes)\n";
}

// Must stay above kGridRuns, which copies it during start-up in order of definition.
const std::string kLongBase(203, 'a');

GridRun Run(const char* label, int width, int height, std::string container, int columns, int rows,
            std::string base, std::string err, std::vector<std::string> mustPrint) {
  return {label, width, height, container, columns, rows, base, err, mustPrint};
}

// Rows drop levels: the first one, the last two, others none; a single row counts as the first. In
// "notPowersOfTwo" the count halves downwards (15, 7, 3, 1: 4 levels) but the chain rounds up (15,
// 8, 4, 2, 1: 5 sizes), so its labels run down to 0. In "oneByThreeTiles" the announced total is
// 10 * 10 / 3 = 33, though 10 columns by 3 rows make 30 tiles.
const GridRun kGridRuns[] = {
    Run("even", 64, 64, "photo_44hill.cpg", 4, 4, "hill", "",
        {"tiling=(16x16)\n", "creating 1 of 16  (0x0)\n5: 4 3 2 1 \n5: 4 3 2 1 \n",
         "creating 5 of 16  (0x1)\n5: 5 4 3 2 1 \n",
         "creating 16 of 16  (3x3)\n5: 3 2 1 \n5: 3 2 1 \ndone\n"}),
    Run("columnsLeftOver", 67, 64, "photo_44hill.cpg", 4, 4, "hill", "",
        {"tiling=(16x16)\n", "creating 16 of 16  (3x3)\n"}),
    Run("notPowersOfTwo", 45, 45, "photo_33t.cpg", 3, 3, "t",
        NotPowerOfTwo("15x15", "", "48x48", "16x16", "t"),
        {"creating 1 of 9  (0x0)\n4: 3 2 1 0 \n4: \n",
         "creating 4 of 9  (0x1)\n4: 4 3 2 1 0 \n4: \n",
         "creating 9 of 9  (2x2)\n4: 2 1 0 \n4: \n"}),
    Run("twoByTwoTiles", 10, 10, "photo_44s.cpg", 4, 4, "s", "",
        {"tiling=(2x2)\n", "creating 25 of 25  (4x4)\n2: \n2: \n"}),
    Run("oneByThreeTiles", 10, 10, "photo_93s.cpg", 9, 3, "s",
        NotPowerOfTwo("1x3", "rename the container to photo_94s.cpg for 1x2 tiles, or ", "10x12",
                      "1x4", "s"),
        {"tiling=(1x3)\n", "creating 1 of 33  (0x0)\n", "creating 30 of 33  (9x2)\n"}),
    Run("oneRow", 32, 16, "photo_41r.cpg", 4, 1, "r", "",
        {"tiling=(8x16)\n", "creating 4 of 4  (3x0)\n5: 4 3 2 1 \n"}),
    Run("twoRows", 32, 32, "photo_42r.cpg", 4, 2, "r", "",
        {"creating 1 of 8  (0x0)\n5: 4 3 2 1 \n", "creating 5 of 8  (0x1)\n5: 3 2 1 \n"}),
    Run("oneColumn", 16, 64, "photo_14c.cpg", 1, 4, "c", "",
        {"tiling=(16x16)\n", "creating 4 of 4  (0x3)\n"}),
    Run("letterCount", 98, 8, "photo_a1x.cpg", 49, 1, "x", "",
        {"(49x1)\n", "tiling=(2x8)\n", "creating 49 of 49  (48x0)\n"}),
    Run("emptyBase", 16, 16, "photo_22.cpg", 2, 2, "", "", {"fileout=()\n"}),
    // Column 11 of row 0 and column 1 of row 10 are both n110: the file holds the
    // later, last-row tile.
    Run("namesCoincide", 24, 22, "photo_<;n.cpg", 12, 11, "n", kNamesCoincide,
        {"tiling=(2x2)\n", "creating 132 of 132  (11x10)\n"}),
    Run("elevenColumnsDistinctNames", 22, 4, "photo_;1n.cpg", 11, 1, "n", "",
        {"creating 11 of 11  (10x0)\n"}),
    Run("longNames", 16, 16, "photo_22" + kLongBase + ".cpg", 2, 2, kLongBase, "",
        {"creating 4 of 4  (1x1)\n"}),
};

INSTANTIATE_TEST_SUITE_P(Grids, TilingGrid, testing::ValuesIn(kGridRuns),
                         [](const testing::TestParamInfo<GridRun>& info) {
                           // Labels become test names, so each must be unique and hold only
                           // letters, digits or underscores.
                           return std::string(info.param.label);
                         });

}  // namespace
