// The row filter of the levels whose width divides the source width by a power of
// two f >= 4, all such levels from one source row at once.
//
// Away from the row's ends output j weighs source samples f*j - f/2 ... f*j + 3f/2 - 1
// by 1, 3, ..., 2f - 1, 2f - 1, ..., 3, 1. Cut the source into blocks of b samples
// aligned at multiples of b and keep per block P = sum of s(k) and
// R = sum of (2(k - start) + 1) * s(k); a block of 2b has P0 + P1 and
// R0 + R1 + 2b * P1 from its halves. With the blocks of b = f/2 the output is
//   R(2j-1) + R(2j) - R(2j+1) - R(2j+2) + f * (P(2j) + 2 P(2j+1) + P(2j+2)),
// blocks outside the row counting as zero, which drops the weights outside the
// picture and leaves the others as they are: the same sums the direct filter
// makes. One pass over the row builds the blocks of 2, each further size halves
// the work, and every output costs the same whatever f.
#pragma once

#include <cstdint>
#include <vector>

#include "dxt/mip_level.h"

namespace mipchain {

// Elements of block scratch FilterRowByBlocks needs for a source row of width
// samples; 0 when no level is blocked. *wide: the scratch is of 64-bit elements.
int64_t BlockScratchElements(const std::vector<Level>& levels, int32_t width, bool* wide);

// Writes band row band_row of every blocked level. scratch: BlockScratchElements
// elements of the type it named (the other pointer may be null).
void FilterRowByBlocks(const uint8_t* row, int32_t planes, int32_t width,
                       const std::vector<Level>& levels, int64_t band_row, uint32_t* scratch32,
                       uint64_t* scratch64);

}  // namespace mipchain
