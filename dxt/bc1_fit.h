// Endpoint search for blocks of more than one colour. Error metric: plain RGB
// squared error (uniform channel weights), under the reference decoder's palette.
//
// Principal axis of the colours (a power of the covariance); texel weights
// from their positions along it; then alternating least-squares endpoints (rounded to
// 5:6:5) with exact nearest-entry weights; then steepest descent over single-channel
// steps of the quantised endpoints, and joint steps (one channel of both colours, all
// channels of one colour) where no single step helps, to a local minimum, each
// candidate judged by its exact error. Four-colour mode always, three-colour mode where
// the four-colour error leaves room. Blocks left with a large error also descend from
// the starts of the ordering search (bc1_cluster_fit.h).
#pragma once

#include <cstdint>

#include "dxt/bc1_color.h"
#include "dxt/bc1_kernels.h"
#include "dxt/bc1_texels.h"

struct Bc1Fit {
  Bc1Endpoints ends;
  Bc1Mode mode;
  int error;
  alignas(16) int16_t w[16];  // weight of packed texel i (see bc1_kernels.h)
};

inline constexpr int kBc1FitBlocks = 8;

// Fits count (at most kBc1FitBlocks) blocks at once, block b from *t[b] into fits[b];
// each result is the same as when fitted alone.
void FitBc1Blocks(const Bc1Texels* const* t, int count, const Bc1Kernels& kernels, Bc1Fit* fits);
