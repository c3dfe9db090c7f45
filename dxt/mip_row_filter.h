// The row filter of the mip chain: one source row into a row of every level.
#pragma once

#include <cstdint>
#include <vector>

#include "dxt/mip_level.h"

namespace mipchain {

// Sets up the prefix windows of the levels whose row windows are too wide for
// direct taps and returns the stride of the prefix cells they need (a common
// divisor of their window boundaries).
int32_t PreparePrefixWindows(std::vector<Level>& levels);

// One source row of `planes` (3 or 4) bytes per pixel through every level's row
// filter, into band row band_row. prefix: scratch of width / stride + 1 cells, or
// null when no level needs prefix sums.
void FilterSourceRow(const uint8_t* row, int32_t planes, int32_t width, int32_t stride,
                     PrefixCell* prefix, const std::vector<Level>& levels, int64_t band_row);

}  // namespace mipchain
