// CompressTexturePairFromRows: two streams of one input from one mip chain must
// be, piece for piece, the streams of two calls of their own, the first whole
// before the second begins, each stream's done between them, while the input
// fills from the top only as far as the compressor has asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/dxt/compressor_stream_recorder.h"

namespace {

// What the pair call did, in the order it did it.
struct Event {
  int stream;
  bool done;
  int32_t result;  // of done
  std::vector<uint8_t> piece;
  bool onCaller;
};

struct PairLog {
  std::thread::id caller;
  std::vector<Event> events;
};

struct StreamEnd {
  PairLog* log;
  int stream;
};

int64_t LogPiece(int64_t count, const void* bytes, void* user) {
  StreamEnd& end = *static_cast<StreamEnd*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  end.log->events.push_back({end.stream, false, 0, std::vector<uint8_t>(b, b + count),
                             std::this_thread::get_id() == end.log->caller});
  return count;
}

void LogDone(int32_t result, void* user) {
  StreamEnd& end = *static_cast<StreamEnd*>(user);
  end.log->events.push_back(
      {end.stream, true, result, {}, std::this_thread::get_id() == end.log->caller});
}

struct StreamCase {
  int32_t format;  // -1: no settings at all
  uint8_t swap;
  int32_t firstComputedLevel;
};

struct Case {
  const char* label;
  TestImage image;
  StreamCase streams[2];
};

std::vector<Case> Cases() {
  const int32_t rgb = kTextureFormatRgb24;
  const int32_t dxt1 = kTextureFormatDxt1;
  return {
      // as the tiler asks for a tile of an inner row, of the first and of the last row
      {"inner row", MakeTestImage(512, 512, 1), {{rgb, 0, 1}, {dxt1, 1, 0}}},
      {"first row", MakeTestImage(256, 1024, 2), {{rgb, 0, 1}, {dxt1, 1, 1}}},
      {"last row", MakeTestImage(512, 256, 3), {{rgb, 0, 2}, {dxt1, 1, 2}}},
      // level 0 copied (padded rows, four planes), and DXT1 first: the plain
      // level 0 made only when its stream comes
      {"copied level 0", MakeTestImage(256, 128, 4, 4, 5), {{rgb, 1, 0}, {dxt1, 0, 0}}},
      {"DXT1 first", MakeTestImage(128, 256, 5, 3, 6), {{dxt1, 1, 0}, {rgb, 0, 0}}},
      // both DXT1: only one level 0 among the chain's tasks
      {"two DXT1", MakeTestImage(128, 128, 6), {{dxt1, 0, 0}, {dxt1, 1, 0}}},
      // the row and column filters, with the DXT1 stream refused
      {"odd sides", MakeTestImage(300, 200, 7), {{rgb, 0, 0}, {dxt1, 1, 0}}},
      {"wide strip", MakeTestImage(1000, 40, 8), {{rgb, 0, 1}, {dxt1, 1, 1}}},
      // one row, one pixel, nothing computed
      {"one row", MakeTestImage(64, 1, 9), {{rgb, 0, 0}, {dxt1, 1, 0}}},
      {"one pixel", MakeTestImage(1, 1, 10), {{rgb, 0, 1}, {dxt1, 1, 0}}},
      {"nothing computed", MakeTestImage(8, 8, 11), {{rgb, 0, 9}, {dxt1, 1, 9}}},
      // refusals: the first, the second, both
      {"first refused", MakeTestImage(64, 64, 12), {{-1, 0, 0}, {dxt1, 1, 0}}},
      {"second refused", MakeTestImage(48, 48, 13), {{rgb, 0, 1}, {-1, 0, 0}}},
      {"both refused", MakeTestImage(48, 48, 14), {{-1, 0, 0}, {dxt1, 1, 0}}},
  };
}

class CompressorPair : public ::testing::Test {
 protected:
  void TearDown() override { SetCompressorThreads(0); }
};

TEST_F(CompressorPair, StreamsAreThoseOfTwoCallsOneAfterTheOther) {
  for (const int threads : {1, 6}) {
    SetCompressorThreads(threads);
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(threads) + " threads");
      std::optional<CompressorSettings> settings[2];
      Compressed alone[2];
      for (int s = 0; s < 2; ++s) {
        const StreamCase& sc = c.streams[s];
        if (sc.format >= 0) settings[s] = TilerSettings(sc.format, sc.swap);
        StreamRecorder recorder;
        recorder.caller = std::this_thread::get_id();
        recorder.in_call = true;
        alone[s].result =
            CompressTextureFrom(c.image.bytes.data(), c.image.width, c.image.height, c.image.pitch,
                                settings[s] ? &*settings[s] : nullptr, c.image.planes, nullptr,
                                nullptr, RecorderSink(&recorder), sc.firstComputedLevel);
        alone[s].pieces = std::move(recorder.pieces);
      }

      FillingImage input(c.image);
      PairLog log;
      log.caller = std::this_thread::get_id();
      StreamEnd ends[2] = {{&log, 0}, {&log, 1}};
      CompressorStream streams[2];
      for (int s = 0; s < 2; ++s) {
        streams[s] = {settings[s] ? &*settings[s] : nullptr,
                      {LogPiece, &ends[s]},
                      c.streams[s].firstComputedLevel,
                      LogDone,
                      &ends[s]};
      }
      int32_t results[2] = {99, 99};
      CompressTexturePairFromRows(input.filling.bytes.data(), c.image.width, c.image.height,
                                  c.image.pitch, c.image.planes, streams,
                                  CompressorRowsWait{&FillingImage::Wait, &input}, results);

      // stream 0's pieces, its done, stream 1's pieces, its done
      std::vector<std::vector<uint8_t>> got[2];
      int donesSeen = 0;
      for (const Event& e : log.events) {
        EXPECT_TRUE(e.onCaller);
        EXPECT_EQ(e.stream, donesSeen) << "out of order";
        if (e.done) {
          EXPECT_EQ(e.result, alone[e.stream].result);
          donesSeen++;
        } else if (e.stream == donesSeen) {
          got[e.stream].push_back(e.piece);
        }
      }
      EXPECT_EQ(donesSeen, 2);
      for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(results[s], alone[s].result) << "stream " << s;
        EXPECT_TRUE(got[s] == alone[s].pieces) << "stream " << s;
      }

      EXPECT_EQ(input.strayWaits, 0);
      for (size_t i = 1; i < input.asked.size(); ++i) {
        EXPECT_LE(input.asked[i - 1], input.asked[i]);
      }
      const bool anyComputed =
          (alone[0].result == 0 &&
           c.streams[0].firstComputedLevel < static_cast<int>(alone[0].pieces.size()) - 2) ||
          (alone[1].result == 0 &&
           c.streams[1].firstComputedLevel < static_cast<int>(alone[1].pieces.size()) - 2);
      if (anyComputed) {
        ASSERT_FALSE(input.asked.empty());
        EXPECT_EQ(input.asked.back(), c.image.height);
      } else {
        EXPECT_TRUE(input.asked.empty());
      }
    }
  }
}

}  // namespace
