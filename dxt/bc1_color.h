// 5:6:5 colours and the BC1 palette as the reference decoder forms it: each channel
// is expanded to 8 bits by bit replication, then the interpolated entries are
// (2*c0 + c1) / 3 and (c0 + 2*c1) / 3 (four-colour mode) or (c0 + c1) / 2
// (three-colour mode), all in integer arithmetic truncating toward zero.
#pragma once

#include <cstdint>

inline constexpr int kBc1ChannelBits[3] = {5, 6, 5};
inline constexpr int kBc1ChannelMax[3] = {31, 63, 31};

enum class Bc1Mode : uint8_t { kFour, kThree };

constexpr int Bc1Expand(int q, int bits) {
  return bits == 5 ? (q << 3) | (q >> 2) : (q << 2) | (q >> 4);
}

// Entry k of one channel's palette for quantised endpoints a (colour 0), b (colour 1).
constexpr int Bc1PaletteEntry(int a8, int b8, Bc1Mode mode, int k) {
  switch (k) {
    case 0:
      return a8;
    case 1:
      return b8;
    case 2:
      return mode == Bc1Mode::kFour ? (2 * a8 + b8) / 3 : (a8 + b8) / 2;
    default:
      return mode == Bc1Mode::kFour ? (a8 + 2 * b8) / 3 : 0;
  }
}

// Quantised endpoint channels: q[0] red (0..31), q[1] green (0..63), q[2] blue (0..31).
struct Bc1Endpoints {
  int c0[3];
  int c1[3];
};

constexpr uint16_t Bc1Pack565(const int q[3]) {
  return static_cast<uint16_t>((q[0] << 11) | (q[1] << 5) | q[2]);
}
