// Records the stream CompressTexture delivers. Defines TileWriteCallback (the
// program's own lives in tiles/): include from exactly one file of a test
// executable.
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

int64_t TileWriteCallback(int64_t count, const void* buffer, void* user_data) {
  StreamRecorder& recorder = *static_cast<StreamRecorder*>(user_data);
  if (!recorder.in_call.load() || std::this_thread::get_id() != recorder.caller) {
    recorder.stray_pieces++;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  recorder.pieces.emplace_back(bytes, bytes + count);
  return recorder.answer;
}

// The record the tile loop fills; the two tables it leaves unset hold noise here.
inline CompressorSettings TilerSettings(int32_t texture_format, uint8_t swap) {
  CompressorSettings s;
  memset(&s, 0xA5, sizeof s);
  s.rescale_type = 0;
  s.rescale_x = 1.0f;
  s.rescale_y = 1.0f;
  s.mip_map_type = 30;
  s.specified_mip_maps = 0;
  s.mip_filter_type = 2;
  s.b_binary_alpha = 0;
  s.b_normalmaptype = 0;
  s.b_alpha_border = 0;
  s.b_border = 0;
  s.border_color = 0;
  s.b_fade_color = 0;
  s.b_fade_alpha = 0;
  s.fade_to_color = 0;
  s.fade_to_alpha = 0;
  s.fade_to_delay = 0;
  s.fade_amount = 0;
  s.binary_alpha_threshold = 128;
  s.b_dither_color = 0;
  s.b_dither_mip0 = 0;
  s.b_grey_scale = 0;
  s.b_quick_compress = 0;
  s.b_four_color_only = 0;
  s.sharpen_method = 0;
  s.b_error_diffusion = 0;
  s.filter_gamma = 2.2f;
  s.filter_blur = 1.0f;
  s.filter_width = 10.0f;
  s.override_filter_width = 0;
  s.texturemap_type = 0;
  s.texture_format = texture_format;
  s.b_swap_rgb = swap;
  s.user_data = nullptr;
  return s;
}

struct Compressed {
  int32_t result;
  std::vector<std::vector<uint8_t>> pieces;
  int stray_pieces;
};

inline Compressed Compress(const TestImage& image, CompressorSettings settings,
                           int64_t answer = 0) {
  StreamRecorder recorder;
  recorder.caller = std::this_thread::get_id();
  recorder.answer = answer;
  settings.user_data = &recorder;
  recorder.in_call = true;
  const int32_t result = CompressTexture(image.bytes.data(), image.width, image.height, image.pitch,
                                         &settings, image.planes, nullptr, nullptr);
  recorder.in_call = false;
  return Compressed{result, std::move(recorder.pieces), recorder.stray_pieces.load()};
}

// The levels of a delivered stream (pieces after the magic and the header).
inline std::vector<std::vector<uint8_t>> Levels(const Compressed& c) {
  if (c.pieces.size() < 2) return {};
  return {c.pieces.begin() + 2, c.pieces.end()};
}
