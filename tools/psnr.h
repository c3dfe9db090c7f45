// Peak signal-to-noise ratio of one level against another of the same size,
// over all R, G and B samples, peak 255.
#pragma once

#include <cstdint>

#include "tools/level_rows.h"

struct LevelError {
  uint64_t squaredError;  // sum over all samples
  uint64_t samples;
};

// Both levels must have the same width and height.
LevelError CompareLevels(LevelRows* reference, LevelRows* test);
// 10 * log10(255^2 / mean squared error); +infinity when the levels are equal.
double PsnrOf(const LevelError& error);
