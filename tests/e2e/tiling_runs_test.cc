// Tiling runs that pick a container, refuse one, or cut no tile.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/tiling_fixture.h"

namespace {

// Runs the tiler in a scratch directory and checks how it chooses among the containers there, when
// it refuses one and when it finishes without cutting a tile. Each case gets a fresh directory,
// because a run without arguments takes its input from whatever names it finds there. Successful
// runs are compared with output and tile files computed by a model; refused ones must give an
// exact message, an exit code (14 for the container, 16 for the counts, 1 for memory) and no tile
// files.
const char kNotFound[] = "ERROR: input file photo_xx*.cpg not found\n";

TEST(TilingRun, FirstContainerInByteOrderWins) {
  ScratchDir dir;
  const TestPicture picture = MakeTestPicture(32, 32);
  const int64_t length = PackPictureAs(dir, picture, "photo_24b.cpg");
  // Byte order compares '2' with '4' first, so the later base name "a" does not help this one. Its
  // picture has another size, so picking it would change the preamble.
  PackPictureAs(dir, MakeTestPicture(16, 16), "photo_44a.cpg");

  const RunResult result = RunPictiler(dir.path());

  // Unequal counts, 2 columns by 4 rows, give 16x8 tiles, so swapped digits would show.
  const TilingModel model = ModelTiling(32, 32, 2, 4, "b");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            TilingPreamble("photo_24b.cpg", length, 2, 4, "b", 32, 32) + model.lines + "done\n");
  ExpectTileFiles(dir, picture, model);
}

// A count is its character less '0': '+' is 43, so 43 - 48 = -5. Division truncates toward zero,
// hence 64 / -5 = -12 in the tiling line. The run still ends with "done" and exit code 0.
TEST(TilingRun, NegativeCountCutsNoTile) {
  const struct {
    const char* container;
    int columns, rows;
    const char* tiling;
  } cases[] = {
      {"photo_+4hill.cpg", -5, 4, "tiling=(-12x16)\n"},
      {"photo_4+hill.cpg", 4, -5, "tiling=(16x-12)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    ScratchDir dir;
    const int64_t length = PackPictureAs(dir, MakeTestPicture(64, 64), c.container);
    const RunResult result = RunPictiler(dir.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, TilingPreamble(c.container, length, c.columns, c.rows, "hill", 64, 64) +
                              c.tiling + "done\n");
    // Only part of the warning is matched, so the rest of its wording may change without breaking
    // this test.
    EXPECT_NE(result.err.find(std::string(c.container) + " asks for"), std::string::npos)
        << result.err;
    EXPECT_TRUE(TileFilesIn(dir).empty());
  }
}

TEST(TilingRun, NoUsableContainer) {
  const struct {
    const char* label;
    std::function<void(const ScratchDir&)> make;
  } cases[] = {
      {"none", [](const ScratchDir&) {}},
      {"other names only",
       [](const ScratchDir& dir) {
         // One name misses on the extension, the other on the capital P, as matching is
         // case-sensitive.
         WriteFileText(dir / "photo_44x.jpg", "x");
         WriteFileText(dir / "Photo_44x.cpg", "x");
       }},
      {"empty", [](const ScratchDir& dir) { WriteFileText(dir / "photo_44x.cpg", ""); }},
      {"directory",
       [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "photo_44x.cpg"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    c.make(dir);
    const RunResult result = RunPictiler(dir.path());
    EXPECT_EQ(result.exitCode, 14);
    // An empty file and a directory have a matching name, yet they give the same message as no
    // file at all.
    EXPECT_EQ(result.out, std::string(kBanner) + kNotFound);
    EXPECT_TRUE(TileFilesIn(dir).empty());
  }
}

TEST(TilingRun, RefusesANameTooShortForCountsAndBase) {
  for (const char* container : {"photo_.cpg", "photo_4.cpg"}) {
    SCOPED_TRACE(container);
    ScratchDir dir;
    // '.' sorts before '4', so both short names come ahead of photo_44z.cpg.
    PackPictureAs(dir, MakeTestPicture(16, 16), container);
    // A proper container later in byte order is not taken instead.
    PackPictureAs(dir, MakeTestPicture(16, 16), "photo_44z.cpg");
    const RunResult result = RunPictiler(dir.path());
    EXPECT_EQ(result.exitCode, 14);
    EXPECT_EQ(result.out,
              std::string(kBanner) + "ERROR: container name " + container + " is too short\n");
    EXPECT_TRUE(TileFilesIn(dir).empty());
  }
}

TEST(TilingRun, PackingAShortArgumentGivesAContainerThatIsRefused) {
  ScratchDir dir;
  WriteFileBytes(dir / "ab", MakeTestPicture(16, 16).jpeg);
  // The run with an argument packs and leaves photo_.cpg behind; the next run, in the same
  // directory, picks it up.
  ASSERT_EQ(RunPictiler(dir.path(), {"ab"}).exitCode, 0);
  const RunResult result = RunPictiler(dir.path());
  EXPECT_EQ(result.exitCode, 14);
  EXPECT_EQ(result.out, std::string(kBanner) + "ERROR: container name photo_.cpg is too short\n");
}

TEST(TilingRun, RefusesCountsThatCannotCutThePicture) {
  const struct {
    const char* container;
    int columns, rows;
  } cases[] = {
      {"photo_04x.cpg", 0, 4},  {"photo_40x.cpg", 4, 0},
      {"photo_;1x.cpg", 11, 1},                             // more columns than pixels
      {"photo_1;x.cpg", 1, 11}, {"photo_%1x.cpg", -11, 1},  // a negative count beyond the side
  };
  // ';' gives 59 - 48 = 11 and '%' gives 37 - 48 = -11. Either way 10 / 11 truncates to a tile
  // side of 0, while a count of 0 could not divide at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.container);
    ScratchDir dir;
    const int64_t length = PackPictureAs(dir, MakeTestPicture(10, 10), c.container);
    const RunResult result = RunPictiler(dir.path());
    EXPECT_EQ(result.exitCode, 16);
    EXPECT_EQ(result.out, TilingPreamble(c.container, length, c.columns, c.rows, "x", 10, 10) +
                              "ERROR: cannot cut a 10x10 picture into " +
                              std::to_string(c.columns) + " columns and " + std::to_string(c.rows) +
                              " rows\n");
    EXPECT_TRUE(TileFilesIn(dir).empty());
  }
}

#ifndef PICTILER_SANITIZE
TEST(TilingRun, ContainerTooLargeForMemory) {
  ScratchDir dir;
  // A sparse file: its length is what counts, its blocks are never read.
  WriteFileText(dir / "photo_44big.cpg", "");
  // The 64-bit operand matters: 8 << 30 overflows an int. The result is the 8589934592 expected in
  // the output.
  std::filesystem::resize_file(dir / "photo_44big.cpg", uintmax_t{8} << 30);
  RunOptions options;
  // An eighth of the file's length, so a buffer for the whole container cannot be had.
  options.addressSpaceLimit = 1L << 30;
  const RunResult result = RunPictiler(dir.path(), {}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, std::string(kBanner) + "filein=(photo_44big.cpg) (8589934592) (4x4)\n" +
                            "fileout=(big)\n" + "ERROR: not enough memory for photo_44big.cpg\n");
  EXPECT_TRUE(TileFilesIn(dir).empty());
}
#endif

}  // namespace

// The phase timeline is for measuring: it goes to standard error only, and the
// run's standard output and files are those of a run without it.
TEST(TilingRun, PhaseTimelineGoesToStandardErrorOnly) {
  const TestPicture picture = MakeTestPicture(64, 64);
  const TilingModel model = ModelTiling(64, 64, 4, 4, "hill");
  // Of these values only "1" turns the timeline on; an empty value and "0" leave standard error
  // empty.
  for (const char* value : {"", "0", "1"}) {
    SCOPED_TRACE(value);
    ScratchDir dir;
    const int64_t length = PackPictureAs(dir, picture, "photo_44hill.cpg");
    RunOptions options;
    options.env.push_back(std::string("PICTILER_PHASES=") + value);
    const RunResult result = RunPictiler(dir.path(), {}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, TilingPreamble("photo_44hill.cpg", length, 4, 4, "hill", 64, 64) +
                              model.lines + "done\n");
    ExpectTileFiles(dir, picture, model);
    if (std::string(value) == "1") {
      // Rows count from 0, so row 3 is the last of four. Each mark is searched for on its own, so
      // their order is not checked.
      for (const char* mark :
           {"  start\n", "  rows decoded\n", "  tile row 3 written\n", "  done\n"}) {
        EXPECT_NE(result.err.find(mark), std::string::npos) << mark << " in\n" << result.err;
      }
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(result.err.rfind("phase ", 0), 0u) << result.err;
    } else {
      EXPECT_EQ(result.err, "");
    }
  }
}
