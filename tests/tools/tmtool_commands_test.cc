// tmtool's commands run as a program on tile files and containers made here.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/jpeg_fixture.h"
#include "common/scratch_dir.h"
#include "container/photo_container.h"
#include "tests/tools/tool_fixtures.h"

namespace {

using tool_fixtures::MakeTileFile;
using tool_fixtures::ReadPng;
using tool_fixtures::RunTmtool;
using tool_fixtures::TileSpec;

// Steps on by one character after a hit, so overlapping matches count: "aa" occurs twice in "aaa".
int CountOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The tile file exists, so the cases that name it fail for their arguments and not for a missing
// input.
TEST(TmtoolUsage, WrongCommandLinesGiveOneLineAndUsageOnStandardError) {
  ScratchDir dir;
  WriteFileBytes(dir / "a00.tmt", MakeTileFile({false, 8, 8, 1}, tool_fixtures::DefaultPixel));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"info"},
      {"png", "a00.tmt"},
      {"png", "-o", "x.png"},
      {"png", "a00.tmt", "-o"},
      {"png", "a00.tmt", "-o", "x.png", "--level", "one"},
      {"mosaic", ".", "-o", "x.png", "--sideways"},
      {"unpack", "-o", "x.jpg"},
      {"psnr", "a00.tmt"},
  };
  for (const auto& args : cases) {
    const RunResult r = RunTmtool(dir.path(), args);
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    // Searching backwards from position 0 matches at the very start and nowhere else, so the
    // message has to begin with the program's name.
    EXPECT_EQ(r.err.rfind("tmtool", 0), 0u) << shown << ": " << r.err;
    // The leading newline requires the usage to follow the error line, not to replace it.
    EXPECT_NE(r.err.find("\nusage: tmtool"), std::string::npos) << shown << ": " << r.err;
  }
  // Several of the cases name x.png as output; a refused command line must not create it.
  EXPECT_FALSE(FileExists(dir / "x.png"));
}

TEST(TmtoolUsage, HelpGoesToStandardOutput) {
  ScratchDir dir;
  for (const std::string command : {"info", "png", "mosaic", "unpack", "psnr"}) {
    const RunResult r = RunTmtool(dir.path(), {command, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Help is printed without any file argument, and counts as success with exit code 0, unlike
    // the same usage text after an error.
    EXPECT_EQ(r.out.rfind("usage: tmtool " + command, 0), 0u) << r.out;
  }
  const RunResult r = RunTmtool(dir.path(), {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* command : {"info", "png", "mosaic", "unpack", "psnr"}) {
    // The general help lists each command indented by two spaces and followed by a space, so a
    // name inside a sentence does not match as easily.
    EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  }
}

// A folder of tile files in every state the verdicts tell apart.
class TmtoolInfo : public testing::Test {
 protected:
  // The whole file is 545 bytes: 32 of header and 513 for the levels 16x8, 8x4, 4x2, 2x1 and 1x1.
  // The cut and longer files are made from it, so their verdicts can be worked out from that
  // length. The 12 x 12 compressed tile holds no level data, since its sides are not powers of
  // two.
  void SetUp() override {
    const Bytes whole = MakeTileFile({false, 16, 8, 0}, tool_fixtures::DefaultPixel);
    WriteFileBytes(dir_ / "whole.tmt", whole);
    WriteFileBytes(dir_ / "wholec.tmt", MakeTileFile({true, 16, 16, 2}, nullptr));
    WriteFileBytes(dir_ / "headeronlyc.tmt", MakeTileFile({true, 12, 12, 0}, nullptr));
    Bytes cut = whole;
    cut.resize(cut.size() - 100);
    WriteFileBytes(dir_ / "cut.tmt", cut);
    Bytes longer = whole;
    longer.resize(longer.size() + 7, 0xAB);
    WriteFileBytes(dir_ / "longer.tmt", longer);
    Bytes foreign = whole;
    foreign[0] = 'P';
    WriteFileBytes(dir_ / "foreign.tmt", foreign);
    WriteFileBytes(dir_ / "short.tmt", Bytes(20, 0x39));
  }
  // Passes the files to one run of the program, so a test can see how results for several files
  // combine into one exit code.
  RunResult Info(const std::vector<std::string>& files) {
    std::vector<std::string> args{"info"};
    args.insert(args.end(), files.begin(), files.end());
    return RunTmtool(dir_.path(), args);
  }
  ScratchDir dir_;
};

// Compares the complete output, so a changed space or field order fails here. The header's 5
// levels count the full 16 x 16 chain, of which the file holds three. Each of them takes one
// 8-byte block, even the 1 x 1 level, which gives 32 + 24 = 56 bytes.
TEST_F(TmtoolInfo, PrintsHeaderChainAndVerdict) {
  const RunResult r = Info({"wholec.tmt"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "wholec.tmt: compressed (DXT1) tile file, 56 bytes\n"
            "  header: magic 12345, format 12, width 4, height 4, levels 5, headerSize 32\n"
            "  tile: 16x16, last tile row (2 levels left out)\n"
            "  level 0: mip 2, 4x4, offset 32, 8 bytes\n"
            "  level 1: mip 3, 2x2, offset 40, 8 bytes\n"
            "  level 2: mip 4, 1x1, offset 48, 8 bytes\n"
            "  verdict: whole\n");
}

// A file that is a tile file but not whole gives exit code 1 and still goes to standard output;
// standard error stays empty.
TEST_F(TmtoolInfo, VerdictsAndExitCodes) {
  struct Case {
    const char* file;
    const char* verdict;
    int exitCode;
  } cases[] = {
      {"whole.tmt", "  verdict: whole\n", 0},
      {"headeronlyc.tmt", "  verdict: header only\n", 1},
      {"cut.tmt", "  verdict: truncated, 100 bytes short\n", 1},
      {"longer.tmt", "  verdict: longer than expected by 7 bytes\n", 1},
  };
  for (const Case& c : cases) {
    const RunResult r = Info({c.file});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
    EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The cut file has 445 bytes. Level 0 ends at 416, which leaves 29 bytes for level 1, and level
  // 2 would start at 512, beyond the end, so it is called missing and not cut.
  const RunResult cut = Info({"cut.tmt"});
  EXPECT_NE(cut.out.find("  level 0: mip 0, 16x8, offset 32, 384 bytes\n"), std::string::npos);
  EXPECT_NE(
      cut.out.find("  level 1: mip 1, 8x4, offset 416, 96 bytes, cut: 29 of 96 bytes present\n"),
      std::string::npos)
      << cut.out;
  EXPECT_NE(cut.out.find("  level 2: mip 2, 4x2, offset 512, 24 bytes, missing\n"),
            std::string::npos);
}

// The unreadable files stand between good ones, so the run has to go on after an error. Their exit
// code 2 wins over the 1 that cut.tmt gives, although cut.tmt comes last.
TEST_F(TmtoolInfo, ForeignFilesAreOneLineErrorsAndTheOthersStillReported) {
  const RunResult r = Info({"foreign.tmt", "whole.tmt", "short.tmt", "nosuch.tmt", "cut.tmt"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(CountOf(r.out, "  verdict: "), 2);
  EXPECT_NE(r.out.find("whole.tmt: plain (RGB) tile file"), std::string::npos);
  EXPECT_NE(r.out.find("cut.tmt: plain (RGB) tile file"), std::string::npos);
  EXPECT_EQ(CountOf(r.err, "\n"), 3) << r.err;
  EXPECT_NE(r.err.find("tmtool info: foreign.tmt: not a tile file (magic"), std::string::npos);
  EXPECT_NE(r.err.find("tmtool info: short.tmt: not a tile file (shorter than the 32-byte header)"),
            std::string::npos);
  EXPECT_NE(r.err.find("tmtool info: nosuch.tmt: cannot open"), std::string::npos);
}

// png: each level as it is (plain) or decoded (compressed).
TEST(TmtoolPng, WritesTheChosenLevel) {
  ScratchDir dir;
  // The 24 x 12 tile starts at 12 x 6 in its file, and halving rounds up: 12x6, 6x3, 3x2. Level 2
  // of the file is therefore mip 3 and two pixels high.
  WriteFileBytes(dir / "p.tmt", MakeTileFile({false, 24, 12, 1}, tool_fixtures::DefaultPixel));
  WriteFileBytes(dir / "pc.tmt", MakeTileFile({true, 32, 16, 0}, nullptr));
  struct Case {
    const char* file;
    // For png the level counts from the first one in the file; mosaic's --level is a mip level of
    // the full tile.
    int level;  // within the file
    int mip;
    int width, height;
  } cases[] = {{"p.tmt", 0, 1, 12, 6},
               {"p.tmt", 2, 3, 3, 2},
               {"pc.tmt", 0, 0, 32, 16},
               {"pc.tmt", 3, 3, 4, 2},
               {"pc.tmt", 5, 5, 1, 1}};
  for (const Case& c : cases) {
    const std::string out = std::string(c.file) + std::to_string(c.level) + ".png";
    const RunResult r =
        RunTmtool(dir.path(), {"png", c.file, "-o", out, "--level", std::to_string(c.level)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const tool_fixtures::Picture picture = ReadPng(dir / out);
    ASSERT_TRUE(picture.ok);
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        uint8_t expected[3];
        // The second letter tells the two files apart: "pc.tmt" is compressed, "p.tmt" has a dot
        // there.
        if (c.file[1] == 'c') {
          // The compressed fixture gives each 4 x 4 block one colour, so a pixel's block position
          // is enough to know its value after decoding.
          tool_fixtures::Widen565(tool_fixtures::BlockColour(c.mip, x / 4, y / 4), expected);
        } else {
          for (int k = 0; k < 3; ++k) expected[k] = tool_fixtures::DefaultPixel(c.mip, x, y, k);
        }
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(picture.rgb[size_t(3 * (y * c.width + x) + k)], expected[k])
              << c.file << " level " << c.level << " at " << x << "," << y;
        }
      }
    }
  }
  // Without --level the first level in the file is taken, here 12 pixels wide.
  const RunResult r = RunTmtool(dir.path(), {"png", "p.tmt", "-o", "default.png"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadPng(dir / "default.png").width, 12);
}

TEST(TmtoolPng, RefusesLevelsTheFileDoesNotHoldWhole) {
  ScratchDir dir;
  Bytes bytes = MakeTileFile({false, 16, 16, 0}, tool_fixtures::DefaultPixel);
  // Level 0 ends at byte 800, so level 1 has 10 of its 192 bytes.
  bytes.resize(32 + 16 * 16 * 3 + 10);  // level 0 whole, level 1 cut
  WriteFileBytes(dir / "cut.tmt", bytes);
  WriteFileBytes(dir / "emptyc.tmt", MakeTileFile({true, 12, 12, 0}, nullptr));
  // A level that belongs to the chain but is not there whole gives 1. A number outside the chain
  // gives 2: a 16 x 16 tile has levels 0 to 4, so 5 does not exist.
  struct Case {
    const char* file;
    const char* level;
    int exitCode;
  } cases[] = {{"cut.tmt", "1", 1}, {"cut.tmt", "5", 2}, {"emptyc.tmt", "0", 1}};
  for (const Case& c : cases) {
    const RunResult r = RunTmtool(dir.path(), {"png", c.file, "-o", "x.png", "--level", c.level});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file << " " << c.level;
    EXPECT_EQ(CountOf(r.err, "\n"), 1) << r.err;
    EXPECT_FALSE(FileExists(dir / "x.png"));
  }
  // A whole level can be taken from a file that is cut further on. This runs after the loop
  // because it creates the x.png that the loop expects to be absent.
  EXPECT_EQ(RunTmtool(dir.path(), {"png", "cut.tmt", "-o", "x.png"}).exitCode, 0);
}

// A 3 x 3 grid of 16 x 8 tiles, every tile's samples telling which tile it is.
class TmtoolMosaic : public testing::Test {
 protected:
  // Three rows are the fewest that give a first, an inner and a last row, each with its own number
  // of dropped levels.
  static constexpr int kColumns = 3, kRows = 3, kTileWidth = 16, kTileHeight = 8;

  // Sums above 255 wrap in the cast. The pixel writer and ExpectCells both call this, so they
  // agree on the wrapped values.
  static uint8_t Sample(int column, int row, int mip, int x, int y, int c) {
    return uint8_t(column * 60 + row * 20 + mip * 3 + x + y * 7 + c * 85);
  }
  // Rows 0, 1 and 2 leave out 1, 0 and 2 levels. Mip 2 is thus the largest level that the three
  // rows share.
  static int DropOf(int row) { return row == 0 ? 1 : (row == kRows - 1 ? 2 : 0); }

  // Names put the column before the row, one digit each: run20 is column 2 of row 0. Each tile is
  // written plain and, with a c after the digits, compressed.
  void WriteGrid(const std::string& base) {
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const std::string name = base + std::to_string(column) + std::to_string(row);
        auto pixel = [=](int mip, int x, int y, int c) {
          return Sample(column, row, mip, x, y, c);
        };
        WriteFileBytes(dir_ / (name + ".tmt"),
                       MakeTileFile({false, kTileWidth, kTileHeight, DropOf(row)}, pixel));
        WriteFileBytes(dir_ / (name + "c.tmt"),
                       MakeTileFile({true, kTileWidth, kTileHeight, DropOf(row)}, nullptr));
      }
    }
  }

  // Every cell holds its tile's level mip, or magenta where drawn says no.
  void ExpectCells(const tool_fixtures::Picture& picture, int mip, bool compressed,
                   const std::function<bool(int column, int row)>& drawn) {
    // The plain shift is exact for these power-of-two sides up to mip 3; at mip 4 the height would
    // become 0 and the divisions below would fail.
    const int w = kTileWidth >> mip, h = kTileHeight >> mip;
    ASSERT_TRUE(picture.ok);
    ASSERT_EQ(picture.width, kColumns * w);
    ASSERT_EQ(picture.height, kRows * h);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const int column = x / w, row = y / h, lx = x % w, ly = y % h;
        // Magenta stays as the expected colour unless one of the branches below replaces it.
        uint8_t expected[3] = {255, 0, 255};
        if (drawn(column, row) && compressed) {
          tool_fixtures::Widen565(tool_fixtures::BlockColour(mip, lx / 4, ly / 4), expected);
        } else if (drawn(column, row)) {
          for (int k = 0; k < 3; ++k) expected[k] = Sample(column, row, mip, lx, ly, k);
        }
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(picture.rgb[size_t(3 * (y * picture.width + x) + k)], expected[k])
              << "tile " << column << "," << row << " pixel " << lx << "," << ly;
        }
      }
    }
  }

  void SetUp() override { WriteGrid("run"); }
  ScratchDir dir_;
};

TEST_F(TmtoolMosaic, DefaultLevelIsHeldByEveryRow) {
  for (bool compressed : {false, true}) {
    // No folder is named, so the tiles are looked for where the program runs. The second round
    // overwrites the first round's m.png.
    std::vector<std::string> args{"mosaic", "-o", "m.png"};
    if (compressed) args.push_back("--compressed");
    const RunResult r = RunTmtool(dir_.path(), args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("m.png: 3 x 3"), std::string::npos) << r.out;
    // Mip 2 makes each cell 4 x 2 pixels and the picture 12 x 6.
    ExpectCells(ReadPng(dir_ / "m.png"), 2, compressed, [](int, int) { return true; });
  }
}

TEST_F(TmtoolMosaic, TilesWithoutTheLevelAreMagentaAndListed) {
  const RunResult r = RunTmtool(dir_.path(), {"mosaic", ".", "-o", "m.png", "--level", "0"});
  EXPECT_EQ(r.exitCode, 1);
  // Rows 0 and 2 leave out mip 0, three tiles each; the middle row is still drawn.
  EXPECT_EQ(CountOf(r.err, "not drawn: "), 6) << r.err;
  EXPECT_NE(r.err.find("not drawn: run02.tmt (column 0, row 2): does not hold mip level 0"),
            std::string::npos)
      << r.err;
  ExpectCells(ReadPng(dir_ / "m.png"), 0, false, [](int, int row) { return row == 1; });
}

TEST_F(TmtoolMosaic, MissingAndDamagedTilesAreMagentaAndListed) {
  std::filesystem::remove(dir_ / "run11.tmt");
  Bytes cut = ReadFileBytes(dir_ / "run20.tmt");
  // A row 0 tile starts at mip 1, which takes bytes 32 to 127, so 100 bytes hold 68 of its 96.
  cut.resize(100);
  WriteFileBytes(dir_ / "run20.tmt", cut);
  // Long enough for a header, so it is refused for its magic and not for its length.
  WriteFileBytes(dir_ / "run01.tmt", Bytes(64, 0));
  const RunResult r = RunTmtool(dir_.path(), {"mosaic", "-o", "m.png", "--level", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(CountOf(r.err, "not drawn: "), 6) << r.err;  // with row 2, which lacks level 1
  EXPECT_NE(r.err.find("not drawn: run11.tmt (column 1, row 1): no such file"), std::string::npos);
  EXPECT_NE(r.err.find("not drawn: run20.tmt (column 2, row 0): mip level 1 cut short"),
            std::string::npos);
  EXPECT_NE(r.err.find("not drawn: run01.tmt (column 0, row 1): not a tile file"),
            std::string::npos);
  // Row 0 loses column 2, which was cut. Row 1 keeps column 2 alone, since column 0 is foreign and
  // column 1 was removed.
  ExpectCells(ReadPng(dir_ / "m.png"), 1, false,
              [](int column, int row) { return row == 0 ? column != 2 : row == 1 && column == 2; });
}

TEST_F(TmtoolMosaic, AMissingLastRowIsDrawnEmpty) {
  for (int column = 0; column < kColumns; ++column) {
    std::filesystem::remove(dir_ / ("run" + std::to_string(column) + "2.tmt"));
    // The compressed tiles go as well, so no file name of row 2 is left.
    std::filesystem::remove(dir_ / ("run" + std::to_string(column) + "2c.tmt"));
  }
  const RunResult r = RunTmtool(dir_.path(), {"mosaic", "-o", "m.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the last row is missing"), std::string::npos) << r.err;
  // The picture keeps its height of three rows, and the level stays at mip 2 although both
  // remaining rows hold mip 1.
  ExpectCells(ReadPng(dir_ / "m.png"), 2, false, [](int, int row) { return row < 2; });
}

TEST_F(TmtoolMosaic, TilesOfAnotherRowAreNoted) {
  // The target exists already, and copy_file would throw without the overwrite option. The inner
  // tile put in row 0 leaves out no level, where that row leaves out one.
  std::filesystem::copy_file(dir_ / "run11.tmt", dir_ / "run10.tmt",
                             std::filesystem::copy_options::overwrite_existing);
  const RunResult r = RunTmtool(dir_.path(), {"mosaic", "-o", "m.png"});
  // The note does not fail the run, because the tile does hold the level being drawn.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "tmtool mosaic: note: run10.tmt leaves out 0 levels where row 0 of 3 leaves out 1\n");
}

TEST_F(TmtoolMosaic, SeveralBasesNeedChoosing) {
  WriteGrid("other");
  const RunResult r = RunTmtool(dir_.path(), {"mosaic", "-o", "m.png"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("'other', 'run'"), std::string::npos) << r.err;
  // Has to come before the next run, which writes m.png once a base is chosen.
  EXPECT_FALSE(FileExists(dir_ / "m.png"));
  EXPECT_EQ(RunTmtool(dir_.path(), {"mosaic", "-o", "m.png", "--base", "other"}).exitCode, 0);
  EXPECT_EQ(RunTmtool(dir_.path(), {"mosaic", "-o", "m.png", "--base", "none"}).exitCode, 2);
  // Column 1 of row 12 would be named run112.tmt, read as base run1.
  WriteFileBytes(dir_ / "run112.tmt", ReadFileBytes(dir_ / "run11.tmt"));
  const RunResult wide = RunTmtool(dir_.path(), {"mosaic", "-o", "m.png", "--base", "run"});
  // The longer name is a warning only about how names are read: digits are taken from the end, so
  // run112 splits into run1, column 1, row 2.
  EXPECT_NE(wide.err.find("note: base 'run1' is present too"), std::string::npos) << wide.err;
}

// PSNR against plain levels that differ from the decoded blocks by a known amount.
TEST(TmtoolPsnr, PerLevelAgainstThePlainLevelOfTheSameSize) {
  ScratchDir dir;
  // A flip of 0 makes the plain tile equal to the decoded one, and 4 makes it differ.
  for (int flip : {0, 4}) {
    auto pixel = [flip](int mip, int x, int y, int c) {
      uint8_t rgb[3];
      tool_fixtures::Widen565(tool_fixtures::BlockColour(mip, x / 4, y / 4), rgb);
      // Flipping the bit worth 4 moves a sample up or down by exactly 4 and cannot leave the range
      // 0 to 255, as adding 4 could.
      return uint8_t(rgb[c] ^ flip);
    };
    const std::string name = "t" + std::to_string(flip);
    WriteFileBytes(dir / (name + ".tmt"), MakeTileFile({false, 16, 8, 1}, pixel));
    WriteFileBytes(dir / (name + "c.tmt"), MakeTileFile({true, 16, 8, 1}, nullptr));
  }
  const RunResult same = RunTmtool(dir.path(), {"psnr", "t0.tmt", "t0c.tmt"});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  // The error is zero, so the ratio has no finite value and is printed as inf.
  EXPECT_EQ(CountOf(same.out, "PSNR inf"), 4) << same.out;  // 8x4, 4x2, 2x1, 1x1
  const RunResult off = RunTmtool(dir.path(), {"psnr", "t4.tmt", "t4c.tmt"});
  EXPECT_EQ(off.exitCode, 0);
  // Every sample off by 4: 10 log10(255^2 / 16).
  char expected[64];
  // The squared error is 16 for each sample, which gives 36.09 dB at every level size.
  std::snprintf(expected, sizeof expected, "PSNR %.2f dB", 10 * std::log10(255.0 * 255.0 / 16));
  EXPECT_EQ(CountOf(off.out, expected), 4) << off.out;
  EXPECT_NE(off.out.find("level 0: mip 1, 8x4: "), std::string::npos) << off.out;
}

TEST(TmtoolPsnr, NothingToCompare) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.tmt", MakeTileFile({false, 12, 12, 0}, tool_fixtures::DefaultPixel));
  WriteFileBytes(dir / "ac.tmt", MakeTileFile({true, 12, 12, 0}, nullptr));
  const RunResult headerOnly = RunTmtool(dir.path(), {"psnr", "a.tmt", "ac.tmt"});
  // The plain file is fine, but the compressed one has no level to compare, which gives 1.
  // Swapping the two files below is an error in the arguments and gives 2.
  EXPECT_EQ(headerOnly.exitCode, 1);
  EXPECT_NE(headerOnly.err.find("ac.tmt: header only"), std::string::npos) << headerOnly.err;
  EXPECT_EQ(RunTmtool(dir.path(), {"psnr", "ac.tmt", "a.tmt"}).exitCode, 2);
}

// unpack: the picture comes back byte for byte, whatever its padding was.
TEST(TmtoolUnpack, GivesBackThePackedFile) {
  ScratchDir dir;
  std::vector<Bytes> pictures{MakeJpeg(JpegSpec{})};
  // Padding fills up to the next multiple of 8, and a length that is already a multiple gets 8
  // more: 16 becomes 24, 17 also becomes 24.
  for (size_t length : {4u, 16u, 17u, 23u}) {  // padding 4, 8, 7 and 1 bytes
    Bytes picture(length, 0x55);
    // Sets the JPEG start and end markers. At length 4 they touch without overlapping, so that
    // picture is nothing but markers.
    picture[0] = 0xFF, picture[1] = 0xD8, picture[length - 2] = 0xFF, picture[length - 1] = 0xD9;
    pictures.push_back(picture);
  }
  for (const Bytes& picture : pictures) {
    WriteFileBytes(dir / "pic.jpg", picture);
    // Packing must report 1 before the result is read; the container replaces the one from the
    // previous picture.
    ASSERT_EQ(PackPhotoContainer((dir / "pic.jpg").c_str(), int64_t(picture.size()),
                                 (dir / "photo_44pic.cpg").c_str()),
              1);
    const RunResult r = RunTmtool(dir.path(), {"unpack", "photo_44pic.cpg", "-o", "back.jpg"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir / "back.jpg"), picture) << picture.size() << " bytes";
  }
}

TEST(TmtoolUnpack, RefusesWhatDoesNotDecipherToAJpeg) {
  ScratchDir dir;
  Bytes trailingZeros = MakeJpeg(JpegSpec{});
  // Nine zeros are one more than the longest padding, so they cannot all be taken for padding and
  // the end marker is not where it should be.
  trailingZeros.resize(trailingZeros.size() + 9, 0);
  const Bytes jpeg = MakeJpeg(JpegSpec{});
  struct Case {
    const char* name;
    Bytes content;
    bool pack;
  } cases[] = {
      {"not a picture", Bytes(100, 'x'), true},
      {"nine zeros after the end marker", trailingZeros, true},
      {"a picture never enciphered", jpeg, false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "in", c.content);
    // Two contents are packed first, so their decipherment works but yields no proper JPEG. The
    // third is stored as it is, so deciphering turns a good picture into something else.
    if (c.pack) {
      ASSERT_EQ(PackPhotoContainer((dir / "in").c_str(), int64_t(c.content.size()),
                                   (dir / "in.cpg").c_str()),
                1);
    } else {
      WriteFileBytes(dir / "in.cpg", c.content);
    }
    const RunResult r = RunTmtool(dir.path(), {"unpack", "in.cpg", "-o", "out.jpg"});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err.find("does not decipher to a JPEG picture"), std::string::npos) << r.err;
    // A refused container must leave no output behind, and the same path is checked again for each
    // case.
    EXPECT_FALSE(FileExists(dir / "out.jpg")) << c.name;
  }
  // An input that cannot be opened gives 2, apart from the 1 for content that is refused.
  EXPECT_EQ(RunTmtool(dir.path(), {"unpack", "nosuch.cpg", "-o", "out.jpg"}).exitCode, 2);
}

}  // namespace
