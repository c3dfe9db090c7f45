/*
 * Sums squared sample differences over two levels row by row, then turns the sum into decibels.
 */
#include "tools/psnr.h"

#include <cmath>
#include <limits>

LevelError CompareLevels(LevelRows* reference, LevelRows* test) {
  LevelError error{0, uint64_t(reference->width) * uint64_t(reference->height) * 3};
  const int64_t rowBytes = int64_t{reference->width} * 3;
  for (int32_t y = 0; y < reference->height; ++y) {
    const uint8_t* a = LevelRow(reference, y);
    const uint8_t* b = LevelRow(test, y);
    for (int64_t i = 0; i < rowBytes; ++i) {
      const int32_t d = int32_t{a[i]} - int32_t{b[i]};
      // d lies within -255..255, so its square is at most 65025 and fits an int32_t.
      error.squaredError += uint64_t(d * d);
    }
  }
  return error;
}

// If every sample is off by 1, mse is 1 and the result about 48.13 dB.
double PsnrOf(const LevelError& error) {
  if (error.squaredError == 0) return std::numeric_limits<double>::infinity();
  const double mse = double(error.squaredError) / double(error.samples);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}
