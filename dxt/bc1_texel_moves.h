// The texel moves (bc1_kernels.h, texelMoves), shared by their kernels: which moves
// are taken, and the endpoints of one channel's window.
#pragma once

#include "dxt/bc1_color.h"

namespace bc1texel {

// Single moves taken, alone and in pairs.
inline constexpr int kTaken = 4;
// A window lane k moves colour 0 by k / 3 - 1 and colour 1 by k % 3 - 1.
inline constexpr int kLanes = 9;
// Error of a lane outside the channel's range: above any block's error, and the
// sum of three of them, each with two moves added, still fits an int.
inline constexpr int kOutside = 1 << 26;

// Move slot s moves texel s / 2 one weight down (s even) or up.
inline int MovedTexel(int slot) {
  return slot >> 1;
}
inline int MovedTo(int slot, int from) {
  return from + (slot & 1 ? 1 : -1);
}

inline void LaneEndpoints(const Bc1Endpoints& e, const int lane[3], Bc1Endpoints* out) {
  for (int c = 0; c < 3; ++c) {
    out->c0[c] = e.c0[c] + lane[c] / 3 - 1;
    out->c1[c] = e.c1[c] + lane[c] % 3 - 1;
  }
}

}  // namespace bc1texel
