// Every tmtool command on what pictiler writes for a small picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "common/jpeg_fixture.h"
#include "common/scratch_dir.h"
#include "tests/tools/tool_fixtures.h"

namespace {

using tool_fixtures::Picture;
using tool_fixtures::ReadPng;
using tool_fixtures::RunTmtool;

// One packing and one tiling run of a width x height picture cut 4 x 4, whose
// tiles are told apart by their colours.
struct TiledRun {
  // Builds the picture, runs pictiler on it twice and keeps the results for the tests to read.
  // Both sides should be multiples of 4, since the tile sizes come from plain integer division.
  TiledRun(int width, int height) {
    JpegSpec shape;
    shape.width = width;
    shape.height = height;
    shape.quality = 95;
    const int tw = width / 4, th = height / 4;
    shape.sample = [=](int x, int y, int c) {
      const int column = x / tw, row = y / th;
      const int base[3] = {column * 60, row * 60, 200 - (column + row) * 25};
      // No sum leaves the range of a byte, so colours never wrap: with 15 x 15 tiles the first two
      // channels reach at most 180 + 14 + 14 = 208, and the third starts between 200 and 50.
      return uint8_t(base[c] + (x % tw) + (y % th));
    };
    jpeg = MakeJpeg(shape);
    WriteFileBytes(dir / "pic.jpg", jpeg);
    // pic.jpg has to be on disk before this run, which names it. The next run gets no name, only
    // the same directory.
    packed = RunPictiler(dir.path(), {"pic.jpg"});
    tiled = RunPictiler(dir.path());
    // JPEG is lossy, so the expected pixels come from decoding the file, not from shape.sample.
    // The parameters hide the members of the same name; without this-> the members would stay 0.
    picture = ReferenceDecode(jpeg, &this->width, &this->height);
    tileWidth = width / 4;
    tileHeight = height / 4;
  }

  // Row by row, 16 names, with the column digit before the row digit: column 3 of row 2 is
  // pic32.tmt, or pic32c.tmt when compressed.
  std::vector<std::string> TileFiles(bool compressed) const {
    std::vector<std::string> names;
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column)
        names.push_back("pic" + std::to_string(column) + std::to_string(row) +
                        (compressed ? "c.tmt" : ".tmt"));
    return names;
  }

  ScratchDir dir;
  Bytes jpeg;
  RunResult packed, tiled;
  Bytes picture;  // the reference decoding, width * 3 bytes per row
  int width = 0, height = 0, tileWidth = 0, tileHeight = 0;
};

// The parameter is the picture's size. Tests share one directory per size, so a file one test
// writes there is still present for the next.
class TmtoolOnPictilerOutput : public testing::TestWithParam<std::pair<int, int>> {
 protected:
  // Both runs are shared by the tests of their suite instance.
  static TiledRun& Run(std::pair<int, int> size) {
    // Filled on first request for a size, so pictiler runs once per size in a process however many
    // tests ask.
    static std::map<std::pair<int, int>, std::unique_ptr<TiledRun>> runs;
    auto& run = runs[size];
    if (!run) run = std::make_unique<TiledRun>(size.first, size.second);
    return *run;
  }
  void SetUp() override {
    run_ = &Run(GetParam());
    // A fatal failure in SetUp keeps the test body from running, so the tests can take both runs
    // as successful.
    ASSERT_EQ(run_->packed.exitCode, 0) << run_->packed.out;
    ASSERT_EQ(run_->tiled.exitCode, 0) << run_->tiled.out;
  }
  // Tells whether the compressed files hold levels, as the compressor refuses other sides: 16 & 15
  // is 0, but 15 & 14 is 14.
  bool PowerOfTwoTiles() const {
    auto pow2 = [](int v) { return (v & (v - 1)) == 0; };
    return pow2(run_->tileWidth) && pow2(run_->tileHeight);
  }
  RunResult Tmtool(const std::vector<std::string>& args) const {
    return RunTmtool(run_->dir.path(), args);
  }
  // Pixel (x, y) of the picture against pixel (px, py) of a PNG.
  void ExpectSamePixel(const Picture& png, int px, int py, int x, int y) const {
    // The assertion leaves only this helper at the first differing channel; the caller's loop goes
    // on to its next pixel.
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(png.rgb[size_t(3 * (py * png.width + px) + k)],
                run_->picture[size_t(3 * (y * run_->width + x) + k)])
          << "picture pixel " << x << "," << y;
    }
  }
  TiledRun* run_ = nullptr;
};

TEST_P(TmtoolOnPictilerOutput, InfoFindsEveryFileWholeAndHeaderOnlyWhereNoDxtIsPossible) {
  std::vector<std::string> args{"info"};
  for (bool compressed : {false, true}) {
    for (const std::string& name : run_->TileFiles(compressed)) args.push_back(name);
  }
  const RunResult r = Tmtool(args);
  EXPECT_EQ(r.err, "");
  // Counts matches that do not overlap, so each file's block of lines counts once.
  auto count = [&](const std::string& what) {
    const std::regex pattern(what);
    return std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), pattern),
                         std::sregex_iterator());
  };
  if (PowerOfTwoTiles()) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(count("verdict: whole\n"), 32) << r.out;
  } else {
    EXPECT_EQ(r.exitCode, 1);
    // The middle group takes only indented lines, so a match cannot run past the next file's
    // heading and borrow its verdict.
    EXPECT_EQ(count("\\.tmt: plain[^\n]*\n(  [^\n]*\n)*  verdict: whole\n"), 16) << r.out;
    EXPECT_EQ(count("c\\.tmt: compressed[^\n]*\n(  [^\n]*\n)*  verdict: header only\n"), 16);
  }
  // The rows leave out what their place asks.
  EXPECT_EQ(count("tile: [0-9x.]+, first tile row"), 8);
  // Plain and compressed files both count: two inner rows of four columns in two kinds make 16,
  // while the first and last rows give 8 each.
  EXPECT_EQ(count("tile: [0-9x.]+, inner tile row"), 16);
  EXPECT_EQ(count("tile: [0-9x.]+, last tile row"), 8);
}

// Row 2 is an inner row, so its plain tiles hold level 0 and must match exactly. Columns 0 and 3
// cover both edges: in the 64 x 32 picture, pixel (0, 0) of pic32.tmt is picture pixel (48, 16).
TEST_P(TmtoolOnPictilerOutput, PngOfAnInnerTileIsItsPartOfThePicture) {
  for (int column : {0, 3}) {
    const std::string name = "pic" + std::to_string(column) + "2.tmt";
    const RunResult r = Tmtool({"png", name, "-o", "tile.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture png = ReadPng(run_->dir / "tile.png");
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, run_->tileWidth);
    ASSERT_EQ(png.height, run_->tileHeight);
    for (int y = 0; y < png.height; ++y) {
      for (int x = 0; x < png.width; ++x) {
        ExpectSamePixel(png, x, y, column * run_->tileWidth + x, 2 * run_->tileHeight + y);
      }
    }
  }
}

// At level 0 only the inner rows are held: they must give back the picture
// exactly; the first and last rows are listed and drawn magenta.
TEST_P(TmtoolOnPictilerOutput, MosaicOfLevelZeroIsThePictureWhereTheTilesHoldIt) {
  const RunResult r = Tmtool({"mosaic", ".", "-o", "full.png", "--level", "0"});
  // Tiles left out make the exit code 1, yet the PNG is still written and checked below.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("4 x 4 plain tiles of base 'pic' at mip level 0"), std::string::npos)
      << r.out;
  // The second digit is the row, so just rows 0 and 3 may be listed: four columns each, 8 lines.
  const std::regex notDrawn(
      "not drawn: pic[0-3][03]\\.tmt \\(column [0-3], row [03]\\): does not hold mip level 0");
  EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), notDrawn),
                          std::sregex_iterator()),
            8)
      << r.err;
  const Picture png = ReadPng(run_->dir / "full.png");
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.width, 4 * run_->tileWidth);
  ASSERT_EQ(png.height, 4 * run_->tileHeight);
  for (int y = 0; y < png.height; ++y) {
    const int row = y / run_->tileHeight;
    for (int x = 0; x < png.width; ++x) {
      if (row == 1 || row == 2) {
        ExpectSamePixel(png, x, y, x, y);
      } else {
        const uint8_t* p = &png.rgb[size_t(3 * (y * png.width + x))];
        ASSERT_EQ(p[0] << 16 | p[1] << 8 | p[2], 0xFF00FF) << x << "," << y;
      }
    }
  }
}

// The default level is held by every row; each cell's mean colour must be that
// of its part of the picture, which tells misplaced tiles and rows apart.
TEST_P(TmtoolOnPictilerOutput, DefaultMosaicPutsEveryTileInItsPlace) {
  std::vector<std::vector<std::string>> commands{{"mosaic", "-o", "m.png"}};
  if (PowerOfTwoTiles()) commands.push_back({"mosaic", "-o", "m.png", "--compressed"});
  for (const auto& args : commands) {
    const RunResult r = Tmtool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Picture png = ReadPng(run_->dir / "m.png");
    ASSERT_TRUE(png.ok);
    // A cell is a tile at mip level 2, halved twice with rounding up: 16 x 8 gives 4 x 2, and 15 x
    // 15 goes through 8 x 8 to 4 x 4.
    const int cw = (run_->tileWidth + 3) / 4, ch = (run_->tileHeight + 3) / 4;
    ASSERT_EQ(png.width, 4 * cw);
    ASSERT_EQ(png.height, 4 * ch);
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        for (int k = 0; k < 3; ++k) {
          double tile = 0, cell = 0;
          for (int y = 0; y < run_->tileHeight; ++y)
            for (int x = 0; x < run_->tileWidth; ++x)
              tile += run_->picture[size_t(
                  3 * ((row * run_->tileHeight + y) * run_->width + column * run_->tileWidth + x) +
                  k)];
          for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
              cell += png.rgb[size_t(3 * ((row * ch + y) * png.width + column * cw + x) + k)];
          tile /= run_->tileWidth * run_->tileHeight;
          cell /= cw * ch;
          // Neighbouring tiles lie about 60 apart in channel 0 across columns and in channel 1
          // across rows, so 12 leaves room for filtering and DXT1 loss but not for a swapped tile.
          // The printed args.size() is 3 for the plain mosaic, 4 for the compressed one.
          EXPECT_NEAR(cell, tile, 12)
              << args.size() << " tile " << column << "," << row << " channel " << k;
        }
      }
    }
  }
}

TEST_P(TmtoolOnPictilerOutput, CompressedMosaicOfHeaderOnlyFilesHasNothingToDraw) {
  if (PowerOfTwoTiles()) GTEST_SKIP() << "every compressed file holds levels";
  const RunResult r = Tmtool({"mosaic", "-o", "c.png", "--compressed"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no tile of base 'pic' holds mip level 2"), std::string::npos) << r.err;
  // Holds only while no other test writes c.png into the shared directory.
  EXPECT_FALSE(FileExists(run_->dir / "c.png"));
}

TEST_P(TmtoolOnPictilerOutput, UnpackGivesBackThePackedPicture) {
  const RunResult r = Tmtool({"unpack", "photo_44pic.cpg", "-o", "back.jpg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compared byte for byte with the JPEG that was packed, so a decoded and re-encoded picture
  // would not pass.
  EXPECT_EQ(ReadFileBytes(run_->dir / "back.jpg"), run_->jpeg);
}

TEST_P(TmtoolOnPictilerOutput, PsnrOfEveryCompressedLevel) {
  // Column 1 of row 2, an inner tile whose files start at level 0, so every level can be compared.
  const RunResult r = Tmtool({"psnr", "pic12.tmt", "pic12c.tmt"});
  if (!PowerOfTwoTiles()) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("pic12c.tmt: header only"), std::string::npos);
    return;
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::regex line("  level [0-9]+: mip [0-9]+, [0-9]+x[0-9]+: PSNR ([0-9.]+|inf)");
  int levels = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
       it != std::sregex_iterator(); ++it, ++levels) {
    const std::string value = (*it)[1];
    // Channels in the wrong order or misdecoded blocks fall far below this.
    if (value != "inf") {
      EXPECT_GT(std::atof(value.c_str()), 25.0) << it->str();
    }
  }
  // The count follows the longer side: a 16 x 8 tile has sides 16, 8, 4, 2, 1 and so 5 levels. It
  // also catches output in which the pattern matched nothing.
  EXPECT_EQ(levels, tool_fixtures::LevelCount(run_->tileWidth, run_->tileHeight)) << r.out;
}

TEST_P(TmtoolOnPictilerOutput, DamagedCopiesGetTheirVerdicts) {
  Bytes bytes = ReadFileBytes(run_->dir / "pic11.tmt");
  bytes.resize(bytes.size() - 10);
  // The shortened bytes go to a new name, as pic11.tmt belongs to the shared run and is read again
  // below.
  WriteFileBytes(run_->dir / "cut.tmt", bytes);
  const RunResult cut = Tmtool({"info", "cut.tmt"});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_NE(cut.out.find("verdict: truncated, 10 bytes short"), std::string::npos) << cut.out;
  // A foreign file raises the exit code to 2 but does not stop the command: the tile named after
  // it still gets its verdict.
  const RunResult foreign = Tmtool({"info", "pic.jpg", "pic11.tmt"});
  EXPECT_EQ(foreign.exitCode, 2);
  EXPECT_NE(foreign.err.find("pic.jpg: not a tile file"), std::string::npos) << foreign.err;
  EXPECT_NE(foreign.out.find("verdict: whole"), std::string::npos);
}

// 16 x 8 tiles, powers of two; 15 x 15 tiles, odd sides and no DXT1 levels.
INSTANTIATE_TEST_SUITE_P(Pictures, TmtoolOnPictilerOutput,
                         testing::Values(std::make_pair(64, 32), std::make_pair(60, 60)),
                         [](const testing::TestParamInfo<std::pair<int, int>>& info) {
                           // Becomes the end of the test names, such as 64x32; GoogleTest accepts
                           // only letters, digits and underscores there.
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

}  // namespace
