// The steps of two channels of one colour (bc1_kernels.h, pairSteps): the channels
// each slot moves, and the loop that judges each step by a whole error evaluation
// (bc1_pair_steps.cc; the AVX2 kernel falls back to it where 16-bit sums saturate).
#pragma once

#include <climits>

#include "dxt/bc1_color.h"

namespace bc1pair {

// Slot j moves channels kChannels[j / 4] of colour (j / 2) % 2 by -1 (j even) or +1.
inline constexpr int kChannels[3][2] = {{0, 1}, {1, 2}, {0, 2}};

// Endpoints after step j (0..11), false where a channel leaves its range.
inline bool Step(const Bc1Endpoints& e, int j, Bc1Endpoints* out) {
  Bc1Endpoints n = e;
  int* q = (j / 2) % 2 ? n.c1 : n.c0;
  const int step = j % 2 ? 1 : -1;
  bool inside = true;
  for (int c : kChannels[j / 4]) {
    q[c] += step;
    inside = inside && q[c] >= 0 && q[c] <= kBc1ChannelMax[c];
  }
  *out = n;
  return inside;
}

template <class ErrorFn>
void PairSteps(const Bc1Endpoints& e, ErrorFn error, int errors[12]) {
  for (int j = 0; j < 12; ++j) {
    Bc1Endpoints n;
    errors[j] = Step(e, j, &n) ? error(n) : INT_MAX;
  }
}

}  // namespace bc1pair
