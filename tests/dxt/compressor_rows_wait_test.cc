// CompressTextureFromRows on an input that fills from the top only as far as the
// compressor has asked: rows not yet asked for hold other bytes, so a row read
// before its wait changes the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/dxt/compressor_stream_recorder.h"

namespace {

struct Case {
  TestImage image;
  int32_t format;
  uint8_t swap;
  int32_t firstComputedLevel;
};

std::vector<Case> Cases() {
  return {
      // the sum pyramid, level 0 encoded beside it
      {MakeTestImage(512, 512, 1), kTextureFormatDxt1, 1, 0},
      {MakeTestImage(256, 1024, 2), kTextureFormatDxt1, 0, 1},
      {MakeTestImage(512, 256, 3), kTextureFormatRgb24, 0, 0},
      {MakeTestImage(512, 256, 3), kTextureFormatRgb24, 0, 1},
      {MakeTestImage(512, 512, 4), kTextureFormatRgb24, 1, 2},
      // the row and column filters (sides that do not halve exactly)
      {MakeTestImage(300, 200, 5, 4, 7), kTextureFormatRgb24, 1, 0},
      {MakeTestImage(1000, 40, 6), kTextureFormatRgb24, 0, 1},
      // one row, one pixel, and a call that computes nothing
      {MakeTestImage(64, 1, 7), kTextureFormatDxt1, 0, 0},
      {MakeTestImage(1, 1, 8), kTextureFormatRgb24, 0, 0},
      {MakeTestImage(4, 4, 9), kTextureFormatDxt1, 0, 5},
  };
}

class CompressorFromRows : public ::testing::Test {
 protected:
  void TearDown() override { SetCompressorThreads(0); }
};

TEST_F(CompressorFromRows, StreamIsTheWholeInputsAndEveryRowIsWaitedFor) {
  for (const int threads : {1, 6}) {
    SetCompressorThreads(threads);
    for (const Case& c : Cases()) {
      const CompressorSettings settings = TilerSettings(c.format, c.swap);
      const Compressed whole = Compress(c.image, settings, 0, c.firstComputedLevel);
      FillingImage input(c.image);
      StreamRecorder recorder;
      recorder.caller = std::this_thread::get_id();
      recorder.in_call = true;
      const int32_t result = CompressTextureFromRows(
          input.filling.bytes.data(), c.image.width, c.image.height, c.image.pitch, &settings,
          c.image.planes, nullptr, nullptr, RecorderSink(&recorder), c.firstComputedLevel,
          CompressorRowsWait{&FillingImage::Wait, &input});
      recorder.in_call = false;
      const std::string what =
          std::to_string(c.image.width) + "x" + std::to_string(c.image.height) + " format " +
          std::to_string(c.format) + " from level " + std::to_string(c.firstComputedLevel) + ", " +
          std::to_string(threads) + " threads";
      EXPECT_EQ(result, 0) << what;
      EXPECT_EQ(recorder.stray_pieces.load(), 0) << what;
      EXPECT_TRUE(recorder.pieces == whole.pieces) << what;
      EXPECT_EQ(input.strayWaits, 0) << what;
      for (size_t i = 1; i < input.asked.size(); ++i) {
        EXPECT_LE(input.asked[i - 1], input.asked[i]) << what;
      }
      const int levels = static_cast<int>(whole.pieces.size()) - 2;
      if (c.firstComputedLevel < levels) {
        ASSERT_FALSE(input.asked.empty()) << what;
        EXPECT_EQ(input.asked.back(), c.image.height) << what;
      }
    }
  }
}

// A refused call reads nothing and waits for nothing.
TEST_F(CompressorFromRows, RefusedCallNeverWaits) {
  const TestImage image = MakeTestImage(48, 48, 10);
  FillingImage input(image);
  StreamRecorder recorder;
  const CompressorSettings settings = TilerSettings(kTextureFormatDxt1, 0);
  EXPECT_EQ(CompressTextureFromRows(input.filling.bytes.data(), 48, 48, image.pitch, &settings, 3,
                                    nullptr, nullptr, RecorderSink(&recorder), 0,
                                    CompressorRowsWait{&FillingImage::Wait, &input}),
            -3);
  EXPECT_TRUE(input.asked.empty());
  EXPECT_TRUE(recorder.pieces.empty());
}

}  // namespace
