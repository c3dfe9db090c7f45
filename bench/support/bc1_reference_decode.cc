#include "support/bc1_reference_decode.h"

namespace {

void Widen(uint16_t c, int out[3]) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = (r << 3) | (r >> 2);
  out[1] = (g << 2) | (g >> 4);
  out[2] = (b << 3) | (b >> 2);
}

}  // namespace

long long Bc1BlockSquaredError(const uint8_t block[8], const uint8_t rgba[64]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  int pal[4][3];
  Widen(c0, pal[0]);
  Widen(c1, pal[1]);
  for (int c = 0; c < 3; ++c) {
    if (c0 > c1) {
      pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
      pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
    } else {
      pal[2][c] = (pal[0][c] + pal[1][c]) / 2;
      pal[3][c] = 0;
    }
  }
  long long err = 0;
  for (int i = 0; i < 16; ++i) {
    const int k = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
    for (int c = 0; c < 3; ++c) {
      const int d = pal[k][c] - rgba[4 * i + c];
      err += d * d;
    }
  }
  return err;
}
