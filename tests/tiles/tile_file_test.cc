/*
 * Checks at byte level how tile files are written: the 32-byte header, the callback that takes a
 * compressor's stream piece by piece, and the separate step that writes a piece which a sink has
 * kept. The callback tests pass a TileWriteContext along, which carries the stream, the call
 * count, the drop settings and the failure flag from one call to the next, then look at the file,
 * the captured standard output or that flag. A stream is flushed or closed before its file is read
 * back, since buffered bytes would not be there yet. The last test puts the real compressor in
 * front of the same callback.
 */
#include "tiles/tile_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/scratch_dir.h"
#include "tiles/compressor.h"

namespace {

// The shifts work on the value, so the bytes come out low byte first whatever the host's byte
// order: 12345 is 0x3039 and gives 39 30 00 00.
Bytes LittleEndianWords(const std::vector<uint32_t>& words) {
  Bytes bytes;
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

// The written sides are the full sides shifted right by dropLevels, so they round down: 1001 x 7
// with one level dropped gives 500 x 3, and 2 x 2 with two dropped gives 0 x 0. The levels field
// is written unshifted.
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
    // Closing flushes the header to disk; the next case opens the same path with "wb", which
    // empties it again.
    fclose(stream);
    // Six words make 24 bytes; the resize below fills up to the header's 32.
    Bytes expected = LittleEndianWords({12345, static_cast<uint32_t>(c.format), c.writtenWidth,
                                        c.writtenHeight, static_cast<uint32_t>(c.levels), 32});
    expected.resize(32, 0);  // the reserved bytes are zero
    EXPECT_EQ(ReadFileBytes(path), expected)
        << c.width << "x" << c.height << " drop " << c.dropLevels;

    // The header built in memory has to carry the same shifted sides as the one written to the
    // stream.
    const TileHeader header = MakeTileHeader(c.format, c.width, c.height, c.levels, c.dropLevels);
    EXPECT_EQ(static_cast<uint32_t>(header.width), c.writtenWidth);
    EXPECT_EQ(static_cast<uint32_t>(header.height), c.writtenHeight);
  }
}

TEST(TileHeader, ReportsAHeaderThatIsNotWritten) {
  EXPECT_EQ(WriteTileHeader(nullptr, kTileFormatPlain, 4, 4, 3, 0), 0);
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Writes to /dev/full fail for lack of space. Without buffering the failure shows in the write
  // itself; with a buffer, 32 bytes would seem to succeed and fail at fclose.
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
  // Sides halve rounding up, so they stay at 1 once there: 8, 4, 2, 1. The pieces hold 192, 48, 12
  // and 3 bytes, filled with 0, 1, 2 and 3.
  for (int i = 0; i < levelPieces; i++, side = (side + 1) / 2) {
    pieces.push_back(Bytes(side * side * 3, static_cast<uint8_t>(i)));
  }
  return pieces;
}

// Level k is piece k + 2, after the magic and the DDS header. The countdown is the exact text
// expected on standard output, trailing space included.
struct CallbackCase {
  int32_t skipHeader, levels, dropLevels, levelPieces;
  std::vector<int> keptPieces;  // indices into StreamPieces
  std::string countdown;
};

// A sink that keeps copies of the pieces the callback hands it.
struct KeptPieces {
  // Entries at the same index belong together. The pointer inside a kept TilePiece is the
  // caller's, so it has to be replaced by the copy in bytes before the piece is written later.
  std::vector<TilePiece> pieces;
  std::vector<Bytes> bytes;
};

// The user pointer must be a KeptPieces. Returning the full count tells the callback that the
// piece was taken whole.
int64_t KeepPiece(void* user, const TilePiece& piece) {
  KeptPieces& kept = *static_cast<KeptPieces*>(user);
  const uint8_t* bytes = static_cast<const uint8_t*>(piece.bytes);
  kept.bytes.emplace_back(bytes, bytes + piece.count);
  kept.pieces.push_back(piece);
  return piece.count;
}

// With a sink the callback prints and writes nothing; WriteTilePiece over what
// the sink got prints and writes exactly what the callback would have at once.
TEST(TileWriteCallback, DropsTheDdsPrefixAndTheRowsLargestLevels) {
  // The number printed for a level is levels minus its index: with 4 levels and 1 dropped, levels
  // 1 to 3 print 3 2 1. With skipHeader 0 the stream passes through untouched and silent, even
  // though dropLevels is 2.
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
    for (bool toSink : {false, true}) {
      SCOPED_TRACE(c.countdown + " drop " + std::to_string(c.dropLevels) +
                   (toSink ? " to a sink" : ""));
      const std::string path = dir / "levels.tmt";
      FILE* stream = fopen(path.c_str(), "wb");
      ASSERT_NE(stream, nullptr);
      KeptPieces kept;
      TileWriteContext context = {stream, 0, c.skipHeader, c.levels, c.dropLevels, 0};
      if (toSink) context.sink = {KeepPiece, &kept};
      const std::vector<Bytes> pieces = StreamPieces(c.levelPieces);

      testing::internal::CaptureStdout();
      for (const Bytes& piece : pieces) {
        TileWriteCallback(static_cast<int64_t>(piece.size()), piece.data(), &context);
      }
      std::string printed = testing::internal::GetCapturedStdout();
      if (toSink) {
        EXPECT_EQ(printed, "");
        // Flushed first, so that bytes still in the stream's buffer would count against the empty
        // file expected here.
        fflush(stream);
        EXPECT_EQ(ReadFileBytes(path).size(), 0u);
        // Dropped pieces do not reach the sink.
        ASSERT_EQ(kept.pieces.size(), c.keptPieces.size());
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < kept.pieces.size(); i++) {
          // Replays the kept pieces in their order, each pointing at its own copy; the output
          // captured here takes the place of the empty text above, so the checks below serve both
          // runs.
          TilePiece piece = kept.pieces[i];
          piece.bytes = kept.bytes[i].data();
          EXPECT_EQ(WriteTilePiece(&context, piece), piece.count);
        }
        printed = testing::internal::GetCapturedStdout();
      }
      fclose(stream);

      Bytes expected;
      for (int i : c.keptPieces) {
        expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
      }
      EXPECT_EQ(ReadFileBytes(path), expected);
      EXPECT_EQ(printed, c.countdown);
      // Dropped pieces count as calls too, while the WriteTilePiece replay adds none.
      EXPECT_EQ(context.calls, static_cast<int32_t>(pieces.size()));
      EXPECT_EQ(context.writeFailed, 0);
    }
  }
}

// Level 0 named as picture rows goes to the file from those rows, whatever the
// piece holds; a row set of another size, a dropped level 0 or a sink leave the
// piece as it is.
TEST(TileWriteCallback, WritesLevelZeroFromThePictureRows) {
  // An 8 x 8 tile at column 2 of a picture 16 pixels wide.
  Bytes picture(16 * 3 * 8);
  // Adjacent bytes differ by 5 modulo 256, so rows taken from a wrong column do not match.
  for (size_t i = 0; i < picture.size(); i++) picture[i] = static_cast<uint8_t>(i * 5 + 1);
  Bytes tileRows;
  for (int r = 0; r < 8; r++) {
    tileRows.insert(tileRows.end(), picture.begin() + r * 48 + 6, picture.begin() + r * 48 + 30);
  }
  // Column 2 starts at byte 6, a picture row is 48 bytes, and a tile row is 24. Eight rows give
  // 192 bytes, the size of the level 0 piece; the seven of wrongSize give 168 and must be ignored.
  const TileRows rows = {picture.data() + 6, 48, 24, 8};
  const TileRows wrongSize = {picture.data() + 6, 48, 24, 7};
  const struct {
    const char* what;
    TileRows rows;
    int32_t dropLevels;
    bool toSink;
    bool fromRows;
  } cases[] = {
      {"level 0 kept", rows, 0, false, true},
      {"level 0 dropped", rows, 1, false, false},
      {"rows of another size", wrongSize, 0, false, false},
      {"to a sink", rows, 0, true, false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "rows.tmt";
    FILE* stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    KeptPieces kept;
    TileWriteContext context = {stream, 0, 1, 4, c.dropLevels, 0};
    context.levelZero = c.rows;
    if (c.toSink) context.sink = {KeepPiece, &kept};
    const std::vector<Bytes> pieces = StreamPieces(4);
    testing::internal::CaptureStdout();
    for (const Bytes& piece : pieces) {
      TileWriteCallback(static_cast<int64_t>(piece.size()), piece.data(), &context);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    fclose(stream);
    Bytes expected;
    // Piece 2 is level 0, the one piece the picture rows can replace.
    for (size_t i = 2 + c.dropLevels; i < pieces.size(); i++) {
      const Bytes& piece = i == 2 && c.fromRows ? tileRows : pieces[i];
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    if (c.toSink) {
      ASSERT_EQ(kept.bytes.size(), 4u);
      // The sink gets the piece's own bytes, not the picture rows.
      EXPECT_TRUE(kept.bytes[0] == pieces[2]);
    } else {
      EXPECT_TRUE(ReadFileBytes(path) == expected);
      EXPECT_EQ(printed, c.dropLevels ? "3 2 1 " : "4 3 2 1 ");
    }
    EXPECT_EQ(context.writeFailed, 0);
  }
}

TEST(TileWriteCallback, RecordsLevelsThatAreNotWrittenWhole) {
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  const Bytes level(48, 1);
  // A dropped level is not written, so even a full device leaves writeFailed at 0; a missing
  // stream counts as a failed write.
  struct {
    FILE* stream;
    int32_t dropLevels;
    int32_t expectedFailed;
  } cases[] = {{full, 0, 1}, {nullptr, 0, 1}, {full, 1, 0}};
  for (const auto& c : cases) {
    // The call count starts at 2, past the magic and the DDS header, so the single call below is
    // taken as level 0.
    TileWriteContext context = {c.stream, 2, 1, 3, c.dropLevels, 0};
    testing::internal::CaptureStdout();
    const int64_t result = TileWriteCallback(48, level.data(), &context);
    // Ends the capture, since only one can be open at a time; the text itself is not needed.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.writeFailed, c.expectedFailed);
    if (c.expectedFailed) {
      EXPECT_LT(result, 48);
    }
  }
  fclose(full);
  EXPECT_EQ(TileWriteCallback(1, "x", nullptr), -1);
}

TEST(WriteTilePiece, ReportsPiecesThatAreNotWrittenWhole) {
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  setvbuf(full, nullptr, _IONBF, 0);
  const Bytes level(48, 1);
  for (FILE* stream : {full, static_cast<FILE*>(nullptr)}) {
    TileWriteContext writer = {stream, 0, 1, 3, 0, 0};
    testing::internal::CaptureStdout();
    EXPECT_LT(WriteTilePiece(&writer, {true, 3, 48, level.data()}), 48);
    // The number is printed even when the write fails.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 ");
    EXPECT_EQ(writer.writeFailed, 1) << (stream ? "/dev/full" : "no stream");
  }
  fclose(full);
}

// CompressTexture hands every piece of its stream to TileWriteCallback with the
// settings' user_data: with skipHeader 0 the file holds the whole stream the
// compressor delivers to a sink of its own.
TEST(CompressTexture, DeliversItsStreamToTheWriteCallback) {
  std::vector<uint8_t> pixels(16 * 8 * 3);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 7);
  Bytes stream;
  // Appends to the Bytes behind the user pointer, so stream has to be cleared before each format.
  const CompressorSink sink = {[](int64_t count, const void* bytes, void* user) {
                                 const uint8_t* b = static_cast<const uint8_t*>(bytes);
                                 static_cast<Bytes*>(user)->insert(static_cast<Bytes*>(user)->end(),
                                                                   b, b + count);
                                 return count;
                               },
                               &stream};
  ScratchDir dir;
  for (const int32_t format : {kTextureFormatRgb24, kTextureFormatDxt1}) {
    SCOPED_TRACE(format);
    CompressorSettings settings = CompressorDefaults();
    settings.texture_format = format;
    stream.clear();
    ASSERT_EQ(
        CompressTextureFrom(pixels.data(), 16, 8, 48, &settings, 3, nullptr, nullptr, sink, 0), 0);
    const std::string path = dir / "stream.dds";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Nothing is skipped or dropped here, so the file can be compared with the whole stream.
    TileWriteContext context = {file, 0, 0, 5, 0, 0};
    settings.user_data = &context;
    EXPECT_EQ(CompressTexture(pixels.data(), 16, 8, 48, &settings, 3, nullptr, nullptr), 0);
    fclose(file);
    // Magic and DDS header, then 16x8, 8x4, 4x2, 2x1 and 1x1.
    EXPECT_EQ(context.calls, 2 + 5);
    EXPECT_EQ(ReadFileBytes(path), stream);
  }
}

}  // namespace
