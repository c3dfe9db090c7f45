// Tile files that cannot be created or written: each is named, the run goes on
// with the others and ends with exit code 15.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "e2e/tiling_fixture.h"

namespace {

class TilingWriteErrors : public testing::Test {
 protected:
  void SetUp() override {
    picture_ = TestPicture(MakeTestPicture(64, 64));
    length_ = PackPictureAs(dir_, picture_, "photo_44hill.cpg");
    model_ = ModelTiling(64, 64, 4, 4, "hill");
  }

  // The output of a clean run with the given tile lines replaced.
  std::string ExpectedOutput(const std::vector<std::pair<std::string, std::string>>& edits,
                             const std::string& end) const {
    std::string lines = model_.lines;
    for (const auto& [from, to] : edits) {
      const size_t at = lines.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) lines.replace(at, from.size(), to);
    }
    return TilingPreamble("photo_44hill.cpg", length_, 4, 4, "hill", 64, 64) + lines + end;
  }

  ScratchDir dir_;
  TestPicture picture_;
  int64_t length_ = 0;
  TilingModel model_;
};

TEST_F(TilingWriteErrors, NamesEachFileAndGoesOn) {
  // A directory cannot be created as a file; /dev/full takes nothing.
  std::filesystem::create_directory(dir_ / "hill10.tmt");
  std::filesystem::create_symlink("/dev/full", dir_ / "hill00.tmt");
  std::filesystem::create_directory(dir_ / "hill33c.tmt");

  const RunResult result = RunPictiler(dir_.path());

  EXPECT_EQ(result.exitCode, 15);
  EXPECT_EQ(result.out,
            ExpectedOutput(
                {{"(0x0)\n5: 4 3 2 1 \n", "(0x0)\n5: 4 3 2 1 \nERROR: cannot write hill00.tmt\n"},
                 {"(1x0)\n5: 4 3 2 1 \n", "(1x0)\nERROR: cannot write hill10.tmt\n"},
                 {"(3x3)\n5: 3 2 1 \n5: 3 2 1 \n",
                  "(3x3)\n5: 3 2 1 \nERROR: cannot write hill33c.tmt\n"}},
                "ERROR: 3 tile files not written\n"));
  TilingModel written = model_;
  for (const char* name : {"hill00.tmt", "hill10.tmt", "hill33c.tmt"}) written.files.erase(name);
  ExpectTileFiles(dir_, picture_, written, {"hill00.tmt", "hill10.tmt", "hill33c.tmt"});
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "hill00.tmt"));
}

// Tile names that are no plain file: a link to nowhere is not written through
// (that would create a file wherever it points), a pipe no one reads is not
// waited for, a link to a file that exists is written through.
TEST_F(TilingWriteErrors, TileNamesThatAreLinksOrPipes) {
  std::filesystem::create_directory(dir_ / "elsewhere");
  std::filesystem::create_symlink(dir_ / "elsewhere/a", dir_ / "hill00.tmt");
  std::filesystem::create_symlink("elsewhere/b", dir_ / "hill11c.tmt");
  ASSERT_EQ(mkfifo((dir_ / "hill20.tmt").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir_ / "hill33c.tmt").c_str(), 0644), 0);
  WriteFileText(dir_ / "elsewhere/kept", "an older tile");
  std::filesystem::create_symlink("elsewhere/kept", dir_ / "hill21.tmt");
  RunOptions options;
  options.timeoutSeconds = 30;

  const RunResult result = RunPictiler(dir_.path(), {}, options);

  ASSERT_FALSE(result.timedOut) << result.out;
  EXPECT_EQ(result.exitCode, 15);
  EXPECT_EQ(result.out,
            ExpectedOutput({{"(0x0)\n5: 4 3 2 1 \n", "(0x0)\nERROR: cannot write hill00.tmt\n"},
                            {"(1x1)\n5: 5 4 3 2 1 \n5: 5 4 3 2 1 \n",
                             "(1x1)\n5: 5 4 3 2 1 \nERROR: cannot write hill11c.tmt\n"},
                            {"(2x0)\n5: 4 3 2 1 \n", "(2x0)\nERROR: cannot write hill20.tmt\n"},
                            {"(3x3)\n5: 3 2 1 \n5: 3 2 1 \n",
                             "(3x3)\n5: 3 2 1 \nERROR: cannot write hill33c.tmt\n"}},
                           "ERROR: 4 tile files not written\n"));
  EXPECT_FALSE(FileExists(dir_ / "elsewhere/a"));
  EXPECT_FALSE(FileExists(dir_ / "elsewhere/b"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "hill00.tmt"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "hill20.tmt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "hill21.tmt"));
  TilingModel written = model_;
  for (const char* name : {"hill00.tmt", "hill11c.tmt", "hill20.tmt", "hill33c.tmt"}) {
    written.files.erase(name);
  }
  // hill21.tmt is checked through its link: the file it names holds the tile.
  ExpectTileFiles(dir_, picture_, written,
                  {"hill00.tmt", "hill11c.tmt", "hill20.tmt", "hill33c.tmt"});
}

TEST_F(TilingWriteErrors, FilesCutShortByAFileSizeLimit) {
  // Inner-row plain files take 32 + 3 * 341 bytes; every other file fits.
  RunOptions options;
  options.fileSizeLimit = 1000;

  const RunResult result = RunPictiler(dir_.path(), {}, options);

  EXPECT_EQ(result.exitCode, 15);
  std::vector<std::pair<std::string, std::string>> edits;
  std::set<std::string> cutShort;
  for (int row : {1, 2}) {
    for (int column = 0; column < 4; column++) {
      const std::string at = "(" + std::to_string(column) + "x" + std::to_string(row) + ")\n";
      const std::string name = "hill" + std::to_string(column) + std::to_string(row) + ".tmt";
      edits.push_back(
          {at + "5: 5 4 3 2 1 \n", at + "5: 5 4 3 2 1 \nERROR: cannot write " + name + "\n"});
      cutShort.insert(name);
    }
  }
  EXPECT_EQ(result.out, ExpectedOutput(edits, "ERROR: 8 tile files not written\n"));
  TilingModel written = model_;
  for (const std::string& name : cutShort) written.files.erase(name);
  ExpectTileFiles(dir_, picture_, written, cutShort);
}

}  // namespace
