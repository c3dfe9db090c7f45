// Tiling runs whose standard output goes nowhere: the tile files are the same.
#include <gtest/gtest.h>

#include "e2e/tiling_fixture.h"

namespace {

TEST(StandardStreams, TileFilesAreWholeWhateverStandardOutputIs) {
  const struct {
    const char* label;
    bool closed, unread;
  } cases[] = {
      // A closed descriptor would be taken by the first tile file opened, and
      // the countdown lines would go into it.
      {"closed", true, false},
      // A reader that went away (`pictiler | head -c 100`) must not end the run
      // half-way through a tile file.
      {"reader gone", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const TestPicture picture = MakeTestPicture(64, 64);
    PackPictureAs(dir, picture, "photo_44k.cpg");
    RunOptions options;
    options.stdoutClosed = c.closed;
    options.stdoutUnread = c.unread;
    const RunResult result = RunPictiler(dir.path(), {}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectTileFiles(dir, picture, ModelTiling(64, 64, 4, 4, "k"));
  }
}

}  // namespace
