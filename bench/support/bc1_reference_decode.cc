/*
 * Expands a BC1 block into its four-entry palette and sums the squared error of the block's texels
 * against the source pixels. The palette is rebuilt for each decoder rule, since the rules differ
 * only in the in-between entries, while the texel indices are read the same way each time. Entries
 * are doubles so that exact thirds and halves survive; the integer rules store whole numbers in
 * them.
 */
#include "support/bc1_reference_decode.h"

namespace {

// Refilling the low bits from the top ones makes full scale reach 255: red 31 gives 248 | 7 = 255,
// red 16 gives 128 | 4 = 132.
void Widen(int c, int out[3]) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = (r << 3) | (r >> 2);
  out[1] = (g << 2) | (g >> 4);
  out[2] = (b << 3) | (b >> 2);
}

// For a = 10, b = 0 the rules give 6, 7 and 6.67.
double Third(int a, int b, Bc1Decoder decoder) {  // (2a + b) / 3
  switch (decoder) {
    case Bc1Decoder::kTruncating:
      return (2 * a + b) / 3;
    case Bc1Decoder::kRounding:
      return (2 * a + b + 1) / 3;
    case Bc1Decoder::kExact:
      break;
  }
  return (2.0 * a + b) / 3.0;
}

double Half(int a, int b, Bc1Decoder decoder) {  // (a + b) / 2
  switch (decoder) {
    case Bc1Decoder::kTruncating:
      return (a + b) / 2;
    case Bc1Decoder::kRounding:
      return (a + b + 1) / 2;
    case Bc1Decoder::kExact:
      break;
  }
  return (a + b) / 2.0;
}

double SquaredError(const double palette[4][3], const uint8_t block[8], const uint8_t rgba[64],
                    uint32_t validMask) {
  double err = 0.0;
  for (int i = 0; i < 16; ++i) {
    if (!(validMask >> i & 1)) continue;
    // Two bits per texel, lowest first, one byte per row: texel 6 is in byte 5, bits 4 and 5.
    const int k = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
    for (int c = 0; c < 3; ++c) {
      const double d = palette[k][c] - rgba[4 * i + c];
      err += d * d;
    }
  }
  return err;
}

}  // namespace

void Bc1Palette(const uint8_t block[8], Bc1Decoder decoder, double palette[4][3]) {
  int e0[3], e1[3];
  Widen(block[0] | (block[1] << 8), e0);
  Widen(block[2] | (block[3] << 8), e1);
  const bool four = !Bc1IsThreeColour(block);
  for (int c = 0; c < 3; ++c) {
    palette[0][c] = e0[c];
    palette[1][c] = e1[c];
    palette[2][c] = four ? Third(e0[c], e1[c], decoder) : Half(e0[c], e1[c], decoder);
    // Swapped arguments give the third nearer to colour 1.
    palette[3][c] = four ? Third(e1[c], e0[c], decoder) : 0.0;
  }
}

Bc1BlockError Bc1BlockSquaredErrors(const uint8_t block[8], const uint8_t rgba[64],
                                    uint32_t validMask) {
  double palette[4][3];
  Bc1BlockError e;
  Bc1Palette(block, Bc1Decoder::kTruncating, palette);
  e.truncating = SquaredError(palette, block, rgba, validMask);
  Bc1Palette(block, Bc1Decoder::kRounding, palette);
  e.rounding = SquaredError(palette, block, rgba, validMask);
  Bc1Palette(block, Bc1Decoder::kExact, palette);
  e.exact = SquaredError(palette, block, rgba, validMask);
  return e;
}
