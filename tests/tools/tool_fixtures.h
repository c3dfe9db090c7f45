// Tile files made the way pictiler lays them out, PNG reading, and running tmtool.
#pragma once

#include <png.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/run_program.h"

namespace tool_fixtures {

// Sample c of pixel (x, y) of mip level mip of a plain tile.
using PixelFn = std::function<uint8_t(int mip, int x, int y, int c)>;

struct TileSpec {
  bool compressed;
  int tileWidth;
  int tileHeight;
  int dropLevels;
};

inline void PutLe32(Bytes* out, int32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * i)));
}

inline int LevelCount(int w, int h) {
  int side = w > h ? w : h, count = 1;
  while (side > 1) side >>= 1, ++count;
  return count;
}

inline Bytes TileHeaderBytes(const TileSpec& t) {
  Bytes out;
  for (int32_t v :
       {12345, t.compressed ? 12 : 3, t.tileWidth >> t.dropLevels, t.tileHeight >> t.dropLevels,
        LevelCount(t.tileWidth, t.tileHeight), 32, 0, 0}) {
    PutLe32(&out, v);
  }
  return out;
}

// The 565 colour of block (bx, by) of mip level mip in the solid-block levels below.
inline uint16_t BlockColour(int mip, int bx, int by) {
  return static_cast<uint16_t>((mip * 7919 + bx * 2053 + by * 977 + 0x1234) & 0xFFFF);
}

inline void Widen565(uint16_t c, uint8_t rgb[3]) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = uint8_t(r << 3 | r >> 2);
  rgb[1] = uint8_t(g << 2 | g >> 4);
  rgb[2] = uint8_t(b << 3 | b >> 2);
}

// A tile file as pictiler writes it: header, then the chain from the tile's size
// halved (rounding up) to 1 x 1, less the first dropLevels levels. A compressed
// tile gets blocks of one colour each (c0 = BlockColour, c1 = 0, indices 0), a
// plain tile the samples of pixel. Sides that are not powers of two leave the
// compressed file with its header alone, as the compressor refuses them.
inline Bytes MakeTileFile(const TileSpec& t, const PixelFn& pixel) {
  Bytes out = TileHeaderBytes(t);
  auto isPow2 = [](int v) { return (v & (v - 1)) == 0; };
  if (t.compressed && !(isPow2(t.tileWidth) && isPow2(t.tileHeight))) return out;
  int w = t.tileWidth, h = t.tileHeight;
  for (int mip = 0;; ++mip) {
    if (mip >= t.dropLevels) {
      if (t.compressed) {
        for (int by = 0; by < (h + 3) / 4; ++by) {
          for (int bx = 0; bx < (w + 3) / 4; ++bx) {
            const uint16_t c = BlockColour(mip, bx, by);
            for (uint8_t b : {uint8_t(c), uint8_t(c >> 8), uint8_t(0), uint8_t(0), uint8_t(0),
                              uint8_t(0), uint8_t(0), uint8_t(0)}) {
              out.push_back(b);
            }
          }
        }
      } else {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(pixel(mip, x, y, c));
      }
    }
    if (w == 1 && h == 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return out;
}

inline uint8_t DefaultPixel(int mip, int x, int y, int c) {
  return uint8_t(mip * 31 + x * 5 + y * 11 + c * 80);
}

struct Picture {
  int width = 0;
  int height = 0;
  Bytes rgb;  // width * 3 bytes per row
  bool ok = false;
};

inline Picture ReadPng(const std::string& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.width = int(image.width);
  picture.height = int(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  picture.ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
  return picture;
}

inline RunResult RunTmtool(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{TMTOOL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir;
  return RunProgram(argv, options);
}

}  // namespace tool_fixtures
