// A BC1 decoder of the tests' own, with the common reference arithmetic: 5:6:5
// channels widened by bit replication, interpolated entries (2*c0 + c1) / 3 and
// (c0 + 2*c1) / 3, or (c0 + c1) / 2 and black when colour 0 <= colour 1.
#pragma once

#include <array>
#include <cstdint>

struct DecodedBc1 {
  uint16_t color0;
  uint16_t color1;
  bool fourColor;
  std::array<int, 16> index;
  std::array<std::array<int, 3>, 4> palette;
  std::array<std::array<int, 3>, 16> texel;
};

inline DecodedBc1 DecodeBc1ForTest(const uint8_t block[8]) {
  DecodedBc1 d{};
  d.color0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  d.color1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  d.fourColor = d.color0 > d.color1;
  auto widen = [](uint16_t c) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return std::array<int, 3>{(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  };
  const std::array<int, 3> a = widen(d.color0);
  const std::array<int, 3> b = widen(d.color1);
  for (int c = 0; c < 3; ++c) {
    d.palette[0][c] = a[c];
    d.palette[1][c] = b[c];
    d.palette[2][c] = d.fourColor ? (2 * a[c] + b[c]) / 3 : (a[c] + b[c]) / 2;
    d.palette[3][c] = d.fourColor ? (a[c] + 2 * b[c]) / 3 : 0;
  }
  const uint32_t word = static_cast<uint32_t>(block[4]) | (static_cast<uint32_t>(block[5]) << 8) |
                        (static_cast<uint32_t>(block[6]) << 16) |
                        (static_cast<uint32_t>(block[7]) << 24);
  for (int i = 0; i < 16; ++i) {
    d.index[i] = static_cast<int>((word >> (2 * i)) & 3);
    d.texel[i] = d.palette[d.index[i]];
  }
  return d;
}

// Squared RGB error of the decoded block against 16 RGBA texels, counting the
// texels whose bit is set in validMask.
inline long long Bc1BlockErrorForTest(const uint8_t block[8], const uint8_t rgba[64],
                                      uint32_t validMask) {
  const DecodedBc1 d = DecodeBc1ForTest(block);
  long long err = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(validMask & (1u << i))) continue;
    for (int c = 0; c < 3; ++c) {
      const int diff = d.texel[i][c] - rgba[4 * i + c];
      err += diff * diff;
    }
  }
  return err;
}
