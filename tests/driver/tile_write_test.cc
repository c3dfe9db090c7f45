#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "driver/tile_loop.h"

namespace {

struct WriteCase {
  const char* label;
  TileFileKind kind;
  bool nullPixels;
  int32_t side;
  int expectedResult;
  const char* printed;
  size_t fileLength;
};

// A compressed tile with sides that are not powers of two is refused by design
// and keeps its header; any other refusal leaves a file without its levels and
// is reported.
TEST(WriteTileFile, TellsAnExpectedRefusalFromALostFile) {
  const WriteCase cases[] = {
      {"plain", TileFileKind::Plain, false, 3, 1, "2: 2 1 0 \n", 32 + 27 + 12 + 3},
      {"compressedOddSides", TileFileKind::Compressed, false, 3, 1, "2: \n", 32},
      {"plainWithoutPixels", TileFileKind::Plain, true, 4, 0, "3: \nERROR: cannot write t.tmt\n",
       32},
  };
  const std::vector<uint8_t> pixels(4 * 4 * 3, 100);
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    ChangeDir in(dir.path());
    testing::internal::CaptureStdout();
    const int result = WriteTileFile(c.kind, "t.tmt", c.nullPixels ? nullptr : pixels.data(),
                                     c.side, c.side, c.side * 3, LevelCount(c.side), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(ReadFileBytes(dir / "t.tmt").size(), c.fileLength);
  }
}

}  // namespace
