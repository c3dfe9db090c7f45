#include "tiles/tile_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "tiles/compressor.h"

namespace {

Bytes LittleEndianWords(const std::vector<uint32_t>& words) {
  Bytes bytes;
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

struct HeaderCase {
  int32_t format, width, height, levels, dropLevels;
  uint32_t writtenWidth, writtenHeight;
};

TEST(TileHeader, WritesLittleEndianFieldsShiftedByDroppedLevels) {
  const HeaderCase cases[] = {
      {kTileFormatPlain, 1024, 1024, 11, 0, 1024, 1024},
      {kTileFormatCompressed, 1024, 1024, 11, 1, 512, 512},
      {kTileFormatPlain, 1024, 1024, 11, 2, 256, 256},
      {kTileFormatPlain, 1001, 7, 10, 1, 500, 3},
      {kTileFormatCompressed, 2, 2, 2, 2, 0, 0},
      {kTileFormatPlain, 70000, 3, 17, 0, 70000, 3},
  };
  ScratchDir dir;
  for (const HeaderCase& c : cases) {
    const std::string path = dir / "header.tmt";
    FILE* stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(WriteTileHeader(stream, c.format, c.width, c.height, c.levels, c.dropLevels), 1);
    fclose(stream);
    Bytes expected = LittleEndianWords({12345, static_cast<uint32_t>(c.format), c.writtenWidth,
                                        c.writtenHeight, static_cast<uint32_t>(c.levels), 32});
    expected.resize(32, 0);  // the reserved bytes are zero
    EXPECT_EQ(ReadFileBytes(path), expected)
        << c.width << "x" << c.height << " drop " << c.dropLevels;

    const TileHeader header = MakeTileHeader(c.format, c.width, c.height, c.levels, c.dropLevels);
    EXPECT_EQ(static_cast<uint32_t>(header.width), c.writtenWidth);
    EXPECT_EQ(static_cast<uint32_t>(header.height), c.writtenHeight);
  }
}

TEST(TileHeader, ReportsAHeaderThatIsNotWritten) {
  EXPECT_EQ(WriteTileHeader(nullptr, kTileFormatPlain, 4, 4, 3, 0), 0);
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(WriteTileHeader(full, kTileFormatPlain, 4, 4, 3, 0), 0);
  fclose(full);
}

// The pieces a compressor delivers for an 8 x 8 plain tile, each filled with its
// own byte so the file shows which of them were kept: magic, DDS header, then
// levels of 8x8, 4x4, 2x2, 1x1.
std::vector<Bytes> StreamPieces(int levelPieces) {
  std::vector<Bytes> pieces = {Bytes(4, 0xD0), Bytes(124, 0xD1)};
  int side = 8;
  for (int i = 0; i < levelPieces; i++, side = (side + 1) / 2) {
    pieces.push_back(Bytes(side * side * 3, static_cast<uint8_t>(i)));
  }
  return pieces;
}

struct CallbackCase {
  int32_t skipHeader, levels, dropLevels, levelPieces;
  std::vector<int> keptPieces;  // indices into StreamPieces
  std::string countdown;
};

// Recorded, the callback prints and writes nothing; WriteRecordedPieces later
// prints and writes exactly what the callback would have at once.
TEST(TileWriteCallback, DropsTheDdsPrefixAndTheRowsLargestLevels) {
  const CallbackCase cases[] = {
      {1, 4, 0, 4, {2, 3, 4, 5}, "4 3 2 1 "},
      {1, 4, 1, 4, {3, 4, 5}, "3 2 1 "},
      {1, 4, 2, 4, {4, 5}, "2 1 "},
      // One level more than levelCount (a side that is not a power of two).
      {1, 3, 0, 4, {2, 3, 4, 5}, "3 2 1 0 "},
      // A 2 x 2 tile in the last row: both levels dropped, nothing printed.
      {1, 2, 2, 2, {}, ""},
      {0, 4, 2, 4, {0, 1, 2, 3, 4, 5}, ""},
  };
  ScratchDir dir;
  for (const CallbackCase& c : cases) {
    for (bool recorded : {false, true}) {
      SCOPED_TRACE(c.countdown + " drop " + std::to_string(c.dropLevels) +
                   (recorded ? " recorded" : ""));
      const std::string path = dir / "levels.tmt";
      FILE* stream = fopen(path.c_str(), "wb");
      ASSERT_NE(stream, nullptr);
      TileRecording recording = {};
      TileWriteContext context = {stream, 0, c.skipHeader, c.levels, c.dropLevels, 0};
      if (recorded) context.recording = &recording;
      const std::vector<Bytes> pieces = StreamPieces(c.levelPieces);

      testing::internal::CaptureStdout();
      for (const Bytes& piece : pieces) {
        TileWriteCallback(static_cast<int64_t>(piece.size()), piece.data(), &context);
      }
      std::string printed = testing::internal::GetCapturedStdout();
      if (recorded) {
        EXPECT_EQ(printed, "");
        fflush(stream);
        EXPECT_EQ(ReadFileBytes(path).size(), 0u);
        // Dropped pieces are not kept.
        EXPECT_EQ(recording.pieces.size(), c.keptPieces.size());
        testing::internal::CaptureStdout();
        WriteRecordedPieces(&context, &recording);
        printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(recording.pieces.empty());
      }
      fclose(stream);

      Bytes expected;
      for (int i : c.keptPieces) {
        expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
      }
      EXPECT_EQ(ReadFileBytes(path), expected);
      EXPECT_EQ(printed, c.countdown);
      EXPECT_EQ(context.calls, static_cast<int32_t>(pieces.size()));
      EXPECT_EQ(context.writeFailed, 0);
    }
  }
}

TEST(TileWriteCallback, RecordsLevelsThatAreNotWrittenWhole) {
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  const Bytes level(48, 1);
  struct {
    FILE* stream;
    int32_t dropLevels;
    int32_t expectedFailed;
  } cases[] = {{full, 0, 1}, {nullptr, 0, 1}, {full, 1, 0}};
  for (const auto& c : cases) {
    TileWriteContext context = {c.stream, 2, 1, 3, c.dropLevels, 0};
    testing::internal::CaptureStdout();
    const int64_t result = TileWriteCallback(48, level.data(), &context);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.writeFailed, c.expectedFailed);
    if (c.expectedFailed) {
      EXPECT_LT(result, 48);
    }
  }
  fclose(full);
  EXPECT_EQ(TileWriteCallback(1, "x", nullptr), -1);
}

TEST(WriteRecordedPieces, ReportsPiecesThatAreNotWrittenWhole) {
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  const Bytes level(48, 1);
  for (FILE* stream : {full, static_cast<FILE*>(nullptr)}) {
    TileRecording recording = {};
    TileWriteContext context = {nullptr, 2, 1, 3, 0, 0};
    context.recording = &recording;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TileWriteCallback(48, level.data(), &context), 48);
    TileWriteContext writer = {stream, 0, 1, 3, 0, 0};
    WriteRecordedPieces(&writer, &recording);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 ");
    EXPECT_EQ(writer.writeFailed, 1) << (stream ? "/dev/full" : "no stream");
  }
  fclose(full);
}

}  // namespace
