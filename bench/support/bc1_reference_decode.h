// BC1 decoders for measuring encoders. Endpoints are 5:6:5 widened to 8 bits by
// bit replication (r5 -> r5 << 3 | r5 >> 2, g6 -> g6 << 2 | g6 >> 4). Colour 0 >
// colour 1 gives four colours: c0, c1 and the two thirds between them; otherwise
// three: c0, c1, their midpoint, and black for index 3. Hardware differs in how it
// forms the interpolated entries, so three rules are offered:
//   kTruncating  (2*c0 + c1) / 3 and (c0 + c1) / 2 in integers, rounded down
//   kRounding    (2*c0 + c1 + 1) / 3 and (c0 + c1 + 1) / 2, rounded to nearest
//   kExact       (2*c0 + c1) / 3 and (c0 + c1) / 2 as real numbers, unrounded
#pragma once

#include <cstdint>

enum class Bc1Decoder { kTruncating, kRounding, kExact };

// The palette of one block under a decoder: entry k, channel c (R, G, B).
void Bc1Palette(const uint8_t block[8], Bc1Decoder decoder, double palette[4][3]);

// Squared R, G, B error of one block against its 16 RGBA texels, counting the
// texels whose bit is set in validMask (bit i: texel i = x + 4y).
struct Bc1BlockError {
  double truncating;
  double rounding;
  double exact;
};
Bc1BlockError Bc1BlockSquaredErrors(const uint8_t block[8], const uint8_t rgba[64],
                                    uint32_t validMask);

// Colour 0 <= colour 1: the block is in three-colour mode.
inline bool Bc1IsThreeColour(const uint8_t block[8]) {
  return (block[0] | (block[1] << 8)) <= (block[2] | (block[3] << 8));
}
