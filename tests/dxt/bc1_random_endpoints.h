// Random endpoints for the kernel tests: any value in each channel's range, or, with
// atRangeEnds, only its ends (0 or the channel's maximum), where steps leave the range.
#pragma once

#include <random>

#include "dxt/bc1_color.h"

inline Bc1Endpoints RandomBc1Endpoints(std::mt19937& rng, bool atRangeEnds) {
  Bc1Endpoints e;
  for (int c = 0; c < 3; ++c) {
    const int top = kBc1ChannelMax[c];
    e.c0[c] = atRangeEnds ? top * static_cast<int>(rng() % 2) : static_cast<int>(rng() % (top + 1));
    e.c1[c] = atRangeEnds ? top * static_cast<int>(rng() % 2) : static_cast<int>(rng() % (top + 1));
  }
  return e;
}
