// The joint steps of bc1_kernels.h (jointNeighbours), each judged by a whole error
// evaluation; the kernels that have nothing faster share this loop.
#pragma once

#include <climits>

#include "dxt/bc1_color.h"

namespace bc1joint {

// Joint step j (0..15) taken in *e, range unchecked.
inline void Move(int j, Bc1Endpoints* e) {
  static constexpr int kStep0[4] = {-1, 1, -1, 1};
  static constexpr int kStep1[4] = {-1, 1, 1, -1};
  if (j < 12) {
    e->c0[j / 4] += kStep0[j % 4];
    e->c1[j / 4] += kStep1[j % 4];
  } else {
    int* ch = j < 14 ? e->c0 : e->c1;
    for (int c = 0; c < 3; ++c) ch[c] += j % 2 ? 1 : -1;
  }
}

// Endpoints after joint step j (0..15), false where a channel leaves its range.
inline bool Step(const Bc1Endpoints& e, int j, Bc1Endpoints* out) {
  Bc1Endpoints n = e;
  Move(j, &n);
  bool inside = true;
  for (int c = 0; c < 3; ++c) {
    inside = inside && n.c0[c] >= 0 && n.c0[c] <= kBc1ChannelMax[c] && n.c1[c] >= 0 &&
             n.c1[c] <= kBc1ChannelMax[c];
  }
  *out = n;
  return inside;
}

template <class ErrorFn>
void JointNeighbours(const Bc1Endpoints& e, ErrorFn error, int errors[16]) {
  for (int j = 0; j < 16; ++j) {
    Bc1Endpoints n;
    errors[j] = Step(e, j, &n) ? error(n) : INT_MAX;
  }
}

}  // namespace bc1joint
