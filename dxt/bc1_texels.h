// The valid texels of one block, packed to the front for the fit.
#pragma once

#include <cstdint>

struct alignas(32) Bc1Texels {
  // Texel i's red and green at rg[2i], rg[2i+1]; blue at bz[2i], zero at bz[2i+1]:
  // the pairs the SIMD error kernels multiply-add. Entries from count on are zero.
  int16_t rg[32];
  int16_t bz[32];
  int16_t rz[32];  // (r, 0) and (g, 0) pairs, for kernels that vary one channel
  int16_t gz[32];
  int16_t r[16];
  int16_t g[16];
  int16_t b[16];
  uint8_t pos[16];  // block position (0..15) of packed texel i
  int count;        // valid texels, 0..16
};

// Packs the texels whose bit is set in validMask; returns the count.
int GatherBc1Texels(const uint8_t rgba[64], uint32_t validMask, Bc1Texels* out);
