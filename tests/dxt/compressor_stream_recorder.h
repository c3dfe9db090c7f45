// Records the stream CompressTextureFrom delivers to its sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/dxt/mip_test_images.h"
#include "tiles/compressor.h"

struct StreamRecorder {
  std::vector<std::vector<uint8_t>> pieces;
  std::thread::id caller;
  std::atomic<bool> in_call{false};
  std::atomic<int> stray_pieces{0};  // outside the call or on another thread
  int64_t answer = 0;                // what the callback returns
};

inline int64_t RecordStreamPiece(int64_t count, const void* buffer, void* user) {
  StreamRecorder& recorder = *static_cast<StreamRecorder*>(user);
  if (!recorder.in_call.load() || std::this_thread::get_id() != recorder.caller) {
    recorder.stray_pieces++;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  recorder.pieces.emplace_back(bytes, bytes + count);
  return recorder.answer;
}

inline CompressorSink RecorderSink(StreamRecorder* recorder) {
  return {RecordStreamPiece, recorder};
}

// The record the tile loop fills (the compressor's defaults with the format and
// the swap flag); the padding and the two tables it leaves unset hold noise here.
inline CompressorSettings TilerSettings(int32_t texture_format, uint8_t swap) {
  CompressorSettings s = CompressorDefaults();
  memset(s.pad_015, 0xA5, sizeof s.pad_015);
  memset(s.pad_01e, 0xA5, sizeof s.pad_01e);
  memset(s.pad_026, 0xA5, sizeof s.pad_026);
  memset(s.pad_041, 0xA5, sizeof s.pad_041);
  memset(s.pad_105, 0xA5, sizeof s.pad_105);
  memset(s.pad_115, 0xA5, sizeof s.pad_115);
  memset(s.pad_121, 0xA5, sizeof s.pad_121);
  memset(s.custom_filter, 0xA5, sizeof s.custom_filter);
  memset(s.sharpening_pass_mip, 0xA5, sizeof s.sharpening_pass_mip);
  s.texture_format = texture_format;
  s.b_swap_rgb = swap;
  return s;
}

struct Compressed {
  int32_t result;
  std::vector<std::vector<uint8_t>> pieces;
  int stray_pieces;
};

// The stream of one call; the levels below firstComputedLevel come uncomputed.
inline Compressed Compress(const TestImage& image, const CompressorSettings& settings,
                           int64_t answer = 0, int32_t firstComputedLevel = 0) {
  StreamRecorder recorder;
  recorder.caller = std::this_thread::get_id();
  recorder.answer = answer;
  recorder.in_call = true;
  const int32_t result = CompressTextureFrom(image.bytes.data(), image.width, image.height,
                                             image.pitch, &settings, image.planes, nullptr, nullptr,
                                             RecorderSink(&recorder), firstComputedLevel);
  recorder.in_call = false;
  return Compressed{result, std::move(recorder.pieces), recorder.stray_pieces.load()};
}

// The levels of a delivered stream (pieces after the magic and the header).
inline std::vector<std::vector<uint8_t>> Levels(const Compressed& c) {
  if (c.pieces.size() < 2) return {};
  return {c.pieces.begin() + 2, c.pieces.end()};
}

// An input that fills from the top only as far as the compressor has asked
// (CompressorRowsWait): rows from filled on hold the picture's bytes inverted,
// so a row read before its wait changes the stream.
struct FillingImage {
  const TestImage* whole;
  TestImage filling;  // rows from filled on hold the whole picture's bytes inverted
  int32_t filled = 0;
  std::vector<int32_t> asked;
  std::thread::id caller;
  int strayWaits = 0;  // on another thread than the caller's

  explicit FillingImage(const TestImage& image) : whole(&image), filling(image) {
    for (uint8_t& byte : filling.bytes) byte = static_cast<uint8_t>(~byte);
    caller = std::this_thread::get_id();
  }

  static void Wait(int32_t rows, void* user) {
    FillingImage& image = *static_cast<FillingImage*>(user);
    if (std::this_thread::get_id() != image.caller) image.strayWaits++;
    image.asked.push_back(rows);
    for (; image.filled < rows && image.filled < image.whole->height; image.filled++) {
      const int64_t at = int64_t{image.filled} * image.whole->pitch;
      memcpy(image.filling.bytes.data() + at, image.whole->bytes.data() + at,
             static_cast<size_t>(image.whole->pitch));
    }
  }
};
