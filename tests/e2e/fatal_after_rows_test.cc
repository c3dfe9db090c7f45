// Pictures whose decoding fails only after all their rows have come out: the run
// ends as for any picture that cannot be decoded (standard output stops at the
// "loading" text, exit code 1, the library's message in tm.log), and the tile
// files of an earlier run in the folder are neither replaced, truncated nor
// joined by new ones. The pictures are large enough that the first tile row is
// decoded well before the stream's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "e2e/hostile_outcome.h"
#include "e2e/tiling_fixture.h"
#include "tests/container/jpeg_test_streams.h"

namespace {

constexpr char kContainer[] = "photo_22x.cpg";

struct FileState {
  Bytes bytes;
  std::filesystem::file_time_type written;
};

// Every file of the folder but the container and tm.log.
std::map<std::string, FileState> FolderState(const ScratchDir& dir) {
  std::map<std::string, FileState> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == kContainer || name == "tm.log") continue;
    files[name] = {ReadFileBytes(entry.path().string()), entry.last_write_time()};
  }
  return files;
}

Bytes Progressive(int width, int height) {
  JpegSpec shape;
  shape.width = width;
  shape.height = height;
  shape.progressive = true;
  return MakeJpeg(shape);
}

TEST(FatalAfterRows, EarlierTileFilesStayAsTheyWere) {
  const Bytes picture = SmallJpeg(2048, 2048);
  const struct {
    const char* what;
    Bytes jpeg;
    const char* message;
  } cases[] = {
      {"second start of scan", WithSecondScan(picture), "Didn't expect more than one scan"},
      {"unknown marker after the scan", WithBeforeEnd(picture, {0xFF, 0xF0, 0x00, 0x02}),
       "Unsupported marker type 0xf0"},
      {"damaged table after the scan", WithBeforeEnd(picture, {0xFF, 0xC4, 0x00, 0x04, 0x07, 0x01}),
       "Bogus marker length"},
      // All scans of a progressive picture are read before its first row.
      {"progressive, unknown marker after the last scan",
       WithBeforeEnd(Progressive(2048, 2048), {0xFF, 0xF0, 0x00, 0x02}),
       "Unsupported marker type 0xf0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // An earlier run of another picture of the same base name left its tiles.
    WriteFileBytes(dir / kContainer, Packed(SmallJpeg(512, 512)));
    ASSERT_EQ(RunPictiler(dir.path()).exitCode, 0);
    ASSERT_EQ(TileFilesIn(dir).size(), 8u);
    std::filesystem::remove(dir / "tm.log");
    const std::map<std::string, FileState> before = FolderState(dir);

    const Bytes container = Packed(c.jpeg);
    WriteFileBytes(dir / kContainer, container);
    const RunResult result = RunPictiler(dir.path());

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, std::string(kBanner) + "filein=(" + kContainer + ") (" +
                              std::to_string(container.size()) + ") (2x2)\nfileout=(x)\n" +
                              "loading cpg=(" + kContainer + ") ");
    EXPECT_EQ(ReadFileText(dir / "tm.log"),
              std::string("(jpeg=2048x2048x3)JPEG ERROR=") + c.message + "\n");
    const std::map<std::string, FileState> after = FolderState(dir);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, state] : before) {
      SCOPED_TRACE(name);
      ASSERT_EQ(after.count(name), 1u);
      EXPECT_TRUE(after.at(name).bytes == state.bytes);
      EXPECT_EQ(after.at(name).written, state.written);
    }
  }
}

// The same streams without their damage tile whole: the damage, not the size,
// is what stops them.
TEST(FatalAfterRows, TheUndamagedPictureTiles) {
  ScratchDir dir;
  WriteFileBytes(dir / kContainer, Packed(SmallJpeg(2048, 2048)));
  const RunResult result = RunPictiler(dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(TileFilesIn(dir).size(), 8u);
}

}  // namespace
