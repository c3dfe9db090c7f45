// BC1 (DXT1) block encoder.
//
// A block is 16 texels in row order (texel i is x = i % 4, y = i / 4), each four
// bytes R, G, B, A in true colour order. Bit i of validMask is set when texel i
// lies inside the level; texels outside take index 3 and do not count in the fit.
// Output: colour 0, colour 1 (little-endian 5:6:5), then 32 bits of 2-bit indices,
// texel i at bits 2i and 2i+1. Four-colour mode (colour 0 > colour 1) or, where
// it fits better, three-colour mode (colour 0 <= colour 1; texels inside the
// level then use indices 0..2 only). Error metric: plain RGB squared error (uniform
// channel weights), measured against the common reference decoder: 5:6:5 widened by
// bit replication, entries (2*c0 + c1) / 3 and (c0 + 2*c1) / 3, or (c0 + c1) / 2, in
// truncating integer arithmetic. Blocks of one colour get the least error 5:6:5
// endpoints allow. Deterministic and thread-safe: no state outside the call, and the
// same bytes whichever SIMD kernels the processor runs.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAllTexels = 0xFFFF;

void EncodeBc1Block(const uint8_t rgba[64], uint32_t validMask, uint8_t out[8]);

// count blocks, block b's texels at rgba + 64 * b and its mask at validMasks[b]
// (validMasks null: every texel valid), 8 output bytes each at out + 8 * b.
void EncodeBc1Blocks(const uint8_t* rgba, const uint32_t* validMasks, int count, uint8_t* out);
