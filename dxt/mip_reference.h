// The triangle reduction of one mip level, written as plainly as it is defined:
// the measure the mip chain's filters are held to (tests and fuzzers compare
// against it; nothing in the compressor calls it).
//
// Output j of an axis reducing n0 samples to n is centred at (j + 0.5) * n0 / n;
// source sample k weighs 1 - |k + 0.5 - centre| * n / n0 when that is positive,
// scaled here to the integer 2*n0 - |n*(2k+1) - n0*(2j+1)|. Rows are filtered
// first, then columns, in exact integer sums over the weights inside the picture,
// and the quotient is rounded once, halves upward. Slow but simple: time grows
// with source pixels times about four, memory with level width times source height.
#pragma once

#include <cstdint>
#include <vector>

#include "dxt/mip_chain.h"

// Level of width x height of source (1 <= width <= source.width, the same for
// the height): width * height * 3 bytes, channels 0, 1, 2 of each pixel.
std::vector<uint8_t> ReferenceMipLevel(const MipSource& source, int32_t width, int32_t height);
