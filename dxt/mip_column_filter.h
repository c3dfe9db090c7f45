// The column filter of the mip chain.
#pragma once

#include <cstdint>

#include "dxt/mip_level.h"

namespace mipchain {

// Runs the column filter of lanes [lane_begin, lane_end) of a level over the
// band's source rows [r0, r1), whose row-filtered values start at row band_row of
// the level's band store: adds them into the accumulators of the output rows
// whose windows hold them and writes every row whose window ends in the band,
// rounded, into the level's ring.
void FilterColumns(const Level& level, int64_t band_row, int64_t lane_begin, int64_t lane_end,
                   int32_t r0, int32_t r1);

}  // namespace mipchain
