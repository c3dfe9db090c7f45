#include "dxt/bc1_texels.h"

int GatherBc1Texels(const uint8_t rgba[64], uint32_t validMask, Bc1Texels* out) {
  *out = Bc1Texels{};
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(validMask & (1u << i))) continue;
    out->pos[n] = static_cast<uint8_t>(i);
    out->r[n] = rgba[4 * i];
    out->g[n] = rgba[4 * i + 1];
    out->b[n] = rgba[4 * i + 2];
    ++n;
  }
  out->count = n;
  return n;
}
