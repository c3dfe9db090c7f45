// The leading levels of a mip chain that halve both sides exactly, all from one
// pass over level 0 whose work per source pixel hardly grows with their number.
//
// For f a power of two, the triangle weights of factor 2f (1, 3, ..., 4f - 1,
// 4f - 1, ..., 3, 1) are those of factor f convolved with 1, 2, 1 spaced f apart.
// So with Z_f(m) the sum of the source weighted by the triangle of factor f over
// the window that starts at sample f*m (samples outside the picture counting as
// zero), in one axis:
//   Z_1(m)           = s(m) + s(m + 1)
//   Z_2f(m)          = Z_f(2m) + 2 Z_f(2m + 1) + Z_f(2m + 2)
//   level of 2f, j   = Z_f(2j - 1) + 2 Z_f(2j) + Z_f(2j + 1)
// and the same in the other axis. Each level's sums are the exact numerators of
// its weighted means over the weights of mip_axis.h (those outside the picture
// dropped), and one exactly rounded division per pixel gives the byte: the same
// bytes as the other filters of the chain.
#pragma once

#include <cstdint>

#include "dxt/mip_chain.h"
#include "dxt/mip_kernels.h"

namespace mipchain {

// How many of levels 1..lastLevel the pyramid computes for a w0 x h0 source:
// the leading levels i with both sides divisible by 2^i, as long as 2^i <= 8192
// (their sums stay below 2^62).
int PyramidLevelCount(int32_t w0, int32_t h0, int lastLevel);

// Computes levels 1..count (count <= PyramidLevelCount, >= 1) and hands their
// rows to the sink as ReduceMipLevels does, running side's tasks beside its
// steps and waiting for the source's rows with rowsWait (mip_bands.h).
// bandRows: source rows per step, 0 for the default.
void ReducePyramidLevels(const MipSource& source, int count, const MipRowSink& sink,
                         const MipKernels& kernels, int threads, int32_t bandRows,
                         const MipSideWork& side, const MipRowsWait& rowsWait);

}  // namespace mipchain
