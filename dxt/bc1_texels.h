// The valid texels of one block, packed to the front for the fit.
#pragma once

#include <cstdint>

struct Bc1Texels {
  int count;        // valid texels, 1..16
  uint8_t pos[16];  // block position (0..15) of packed texel i
  int16_t r[16];    // 8-bit channels; entries from count on are zero
  int16_t g[16];
  int16_t b[16];
};

// Packs the texels whose bit is set in validMask; returns the count (0 when none).
int GatherBc1Texels(const uint8_t rgba[64], uint32_t validMask, Bc1Texels* out);
