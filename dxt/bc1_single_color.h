// Optimal encoding of a block whose valid texels all have one colour.
//
// Per channel and 8-bit value, tables built at compile time hold the quantised
// endpoint pair whose interpolated entry (2*c0 + c1) / 3 (four-colour mode) or
// (c0 + c1) / 2 (three-colour mode) lies closest to the value under the
// reference decoder's arithmetic (see bc1_color.h). Every other entry choice is
// covered too: an endpoint itself is the case c0 == c1, the (c0 + 2*c1) / 3 entry
// is the same pair swapped. The result is the least squared error 5:6:5 endpoints
// allow for that colour; among the pairs that reach it, the one a decoder that rounds
// the interpolation puts closest to the colour.
#pragma once

#include <cstdint>

#include "dxt/bc1_color.h"

struct Bc1SingleColorFit {
  Bc1Endpoints ends;
  Bc1Mode mode;
  uint8_t index;  // the palette entry every valid texel uses
  int error;      // squared RGB error of one texel
};

Bc1SingleColorFit FitBc1SingleColor(const uint8_t rgb[3]);

inline constexpr int kBc1MeanTruncWeight = 3;

// One-entry endpoints for count texels (1..16) of channel sums sum[3]: every texel at
// entry 2, each channel's pair the one of least kBc1MeanTruncWeight x the truncating
// decoder's squared error plus the error of a decoder that rounds the interpolation,
// summed over the texels (for one entry that depends on the sum alone); on ties the
// lower entry, then the lower rounded one, then the closer pair; the mode of the lower total,
// four-colour on ties. error: that total less (kBc1MeanTruncWeight + 1) x the texels' sum of
// squares.
Bc1SingleColorFit FitBc1MeanColor(const int sum[3], int count);
