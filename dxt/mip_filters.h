// The row and column filters of the mip chain (the levels the pyramid of
// mip_pyramid.h does not make): each level's plan, the path its filters take,
// and the two filters. Used only by mip_chain.cc.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dxt/mip_axis.h"
#include "dxt/working_memory.h"

namespace mipchain {

inline constexpr int kChannels = 3;
inline constexpr int kMostDirectTaps = 16;

// How a level's row filter makes each output's weighted sum.
enum class RowFilter : uint8_t {
  kTaps4,       // straight from the bytes: every window within 4 samples
  kTaps8,       // within 8
  kTaps16,      // within 16
  kPrefixSums,  // from the row's prefix sums, the same cost for any window width
};

// How a level keeps its sums and turns them into bytes.
enum class LevelSums : uint8_t {
  kExact32,     // exact numerators, all below 2^32: 32-bit lanes
  kExact64,     // exact numerators in 64-bit lanes
  kFixedPoint,  // each row-filtered value normalised to fixed point first, because
                // the exact numerators could pass 2^62 (deep levels of large sources)
};

struct LevelPath {
  RowFilter rows;
  LevelSums sums;
  int fraction_bits;  // kFixedPoint only
};

// The one place that picks a level's path, from its filters over a w0-sample
// wide source: direct taps where the widest window allows, exact sums where they
// fit. fixed_point_bits > 0 forces kFixedPoint with at most that many fraction
// bits (for tests of the large-source path).
LevelPath ChooseLevelPath(const AxisFilter& cols, const AxisFilter& rows, int32_t w0,
                          int fixed_point_bits);

struct PrefixCell {
  uint64_t p0[kChannels];
  uint64_t p1[kChannels];
};

// A row-filter window of at most kMostDirectTaps samples, starting at `first`
// (moved left at the row's end so that all taps stay inside it), unused taps
// weighing 0.
struct DirectTaps {
  int32_t first;
  uint32_t weight[kMostDirectTaps];
};

// A row-filter window over prefix cells (cell m holds the sums before source
// sample m * stride).
struct PrefixWindow {
  int32_t lo, mid, hi;  // cells
  uint64_t c_left, c_right;
};

struct FilterLevel {
  int32_t width;
  int32_t height;
  int64_t lanes;  // width * 3
  AxisFilter cols;
  AxisFilter rows;
  LevelPath path;
  std::vector<DirectTaps> taps;              // RowFilter::kTaps*
  std::vector<PrefixWindow> prefix_windows;  // RowFilter::kPrefixSums
  std::vector<double> col_scale;             // kFixedPoint: 2^bits / column weight sum
  std::vector<uint64_t> lane_divisor;        // per lane: column weight sum, or 2^bits
  std::vector<double> lane_reciprocal;
  std::vector<int8_t> lane_shift;        // log2 of the lane divisor if a power of two, else -1
  int32_t acc_rows = 0;                  // accumulators in use at once
  WorkingArray<uint32_t> band32, acc32;  // band rows x lanes, acc_rows x lanes
  WorkingArray<uint64_t> band64, acc64;  // the same for 64-bit lanes
  uint8_t* ring = nullptr;               // finished rows: row r at (r % ring_rows) * lanes
  int32_t ring_rows = 0;

  bool Narrow() const { return path.sums == LevelSums::kExact32; }
  uint32_t* Band(uint32_t*) const { return band32.data(); }
  uint64_t* Band(uint64_t*) const { return band64.data(); }
  uint32_t* Acc(uint32_t*) const { return acc32.data(); }
  uint64_t* Acc(uint64_t*) const { return acc64.data(); }
};

// Fills everything but the buffers and the ring of a width x height level for
// a w0 x h0 source; fixed_point_bits as for ChooseLevelPath.
FilterLevel PlanFilterLevel(int32_t width, int32_t height, int32_t w0, int32_t h0,
                            int fixed_point_bits);

// First output row whose window ends after source row k.
int32_t FirstOpenRow(const AxisFilter& filter, int32_t k);

// log2(v) when v is a power of two, else -1.
int8_t PowerOfTwoLog(uint64_t v);

// Row filter. Sets up the prefix windows of the levels that take prefix sums
// and returns the stride of the prefix cells they need (a common divisor of
// their window boundaries).
int32_t PreparePrefixWindows(std::vector<FilterLevel>& levels);

// One source row of `planes` (3 or 4) bytes per pixel through every level's row
// filter, into band row band_row. prefix: scratch of width / stride + 1 cells, or
// null when no level takes prefix sums.
void FilterSourceRow(const uint8_t* row, int32_t planes, int32_t width, int32_t stride,
                     PrefixCell* prefix, const std::vector<FilterLevel>& levels, int64_t band_row);

// Column filter. Runs lanes [lane_begin, lane_end) of a level over the band's
// source rows [r0, r1), whose row-filtered values start at row band_row of the
// level's band store: adds them into the accumulators of the output rows whose
// windows hold them and writes every row whose window ends in the band, rounded,
// into the level's ring.
void FilterColumns(const FilterLevel& level, int64_t band_row, int64_t lane_begin, int64_t lane_end,
                   int32_t r0, int32_t r1);

#if defined(__SSE2__)
// Eight bytes widened to 16-bit lanes: the channels of a pixel and the bytes
// after it, so that one vector sum filters all channels of an output pixel.
inline __m128i LoadWide(const uint8_t* bytes) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                           _mm_setzero_si128());
}
#endif

}  // namespace mipchain
