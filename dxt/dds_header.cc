/*
 * Builds the header by zeroing the buffer and then storing 32-bit fields at fixed byte offsets,
 * counted from after the magic, so fields that are not stored stay zero.
 */
#include "dxt/dds_header.h"

#include <cstring>

namespace {

constexpr uint32_t kFlagCaps = 0x1;
constexpr uint32_t kFlagHeight = 0x2;
constexpr uint32_t kFlagWidth = 0x4;
constexpr uint32_t kFlagPitch = 0x8;
constexpr uint32_t kFlagPixelFormat = 0x1000;
constexpr uint32_t kFlagMipMapCount = 0x20000;
constexpr uint32_t kFlagLinearSize = 0x80000;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCapsMipMap = 0x400000;

// Shifts the value out byte by byte, so the result is little-endian on any host and out needs no
// alignment.
void Put32(uint8_t* out, int offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void BuildDdsHeader(int32_t texture_format, int32_t width, int32_t height, int32_t level_count,
                    uint8_t out[kDdsHeaderBytes]) {
  memset(out, 0, kDdsHeaderBytes);
  const bool dxt1 = texture_format == 0;
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t h = static_cast<uint32_t>(height);
  Put32(out, 0, kDdsHeaderBytes);
  Put32(out, 4,
        kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | kFlagMipMapCount |
            (dxt1 ? kFlagLinearSize : kFlagPitch));
  Put32(out, 8, h);
  Put32(out, 12, w);
  // Partial blocks count as whole: 6 by 6 texels give 8 * 2 * 2 = 32 bytes as DXT1, or a row of 18
  // bytes as 24-bit.
  Put32(out, 16, dxt1 ? 8 * ((w + 3) / 4) * ((h + 3) / 4) : 3 * w);
  Put32(out, 24, static_cast<uint32_t>(level_count));
  // Size of the pixel format record itself, offsets 72 to 103.
  Put32(out, 72, 32);
  if (dxt1) {
    Put32(out, 76, kPixelFourCC);
    memcpy(out + 80, "DXT1", 4);
  } else {
    Put32(out, 76, kPixelRgb);
    Put32(out, 84, 24);
    Put32(out, 88, 0x00FF0000);
    Put32(out, 92, 0x0000FF00);
    Put32(out, 96, 0x000000FF);
  }
  // Set even when level_count is 1.
  Put32(out, 104, kCapsTexture | kCapsMipMap | kCapsComplex);
}
