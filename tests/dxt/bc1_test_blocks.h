// Blocks for the kernel and fit tests, each from a few draws of the test's generator.
#pragma once

#include <cstdint>
#include <random>

// Block n's kind by n % 3: 0/255 extremes (distances that saturate 16-bit sums),
// smooth (many ties), or noise over the whole range.
inline void MixedBc1TestBlock(std::mt19937& rng, int n, uint8_t rgba[64]) {
  const int base = static_cast<int>(rng() % 200);
  for (int i = 0; i < 64; ++i) {
    rgba[i] = n % 3 == 0   ? static_cast<uint8_t>((rng() & 1) * 255)
              : n % 3 == 1 ? static_cast<uint8_t>(base + rng() % 12)
                           : static_cast<uint8_t>(rng());
  }
}

// A gradient with noise (slope below maxSlope, noise 1..maxNoise), opaque: its
// descents stall at errors from near zero up to thousands.
inline void NoisyGradientBc1TestBlock(std::mt19937& rng, int maxSlope, int maxNoise,
                                      uint8_t rgba[64]) {
  const int slope = static_cast<int>(rng() % maxSlope);
  const int noise = 1 + static_cast<int>(rng() % maxNoise);
  const int base[3] = {static_cast<int>(rng() % 160), static_cast<int>(rng() % 160),
                       static_cast<int>(rng() % 160)};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int v =
          base[c] + slope * (i % 4 + (c + 1) * (i / 4)) / 3 + static_cast<int>(rng() % noise);
      rgba[4 * i + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    rgba[4 * i + 3] = 255;
  }
}
