// The mip chain's plan of one level and the helpers its filters share; used
// only by mip_chain.cc, mip_row_filter.cc and mip_column_filter.cc.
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
inline constexpr int kDirectTaps = 16;

struct PrefixCell {
  uint64_t p0[kChannels];
  uint64_t p1[kChannels];
};

// A row-filter window of at most kDirectTaps samples, starting at `first` (moved
// left at the row's end so that all taps stay inside it), unused taps weighing 0.
struct DirectTaps {
  int32_t first;
  uint32_t weight[kDirectTaps];
};

// A row-filter window over prefix cells (cell m holds the sums before source
// sample m * stride).
struct PrefixWindow {
  int32_t lo, mid, hi;  // cells
  uint64_t c_left, c_right;
};

struct Level {
  int32_t width;
  int32_t height;
  int64_t lanes;  // width * 3
  AxisFilter cols;
  AxisFilter rows;
  int tap_count = 0;         // 4, 8 or 16 when the row filter's windows are that small
  int32_t block_factor = 0;  // f >= 4, a power of two: exact, and the source exactly f times wider
  std::vector<DirectTaps> taps;
  std::vector<PrefixWindow> prefix_windows;  // else
  bool exact;                                // row-filter values kept unnormalised
  bool narrow;                               // every sum below 2^32: 32-bit lanes
  int uniform = 0;                     // 2, 4 or 8: exact, and the source exactly that much wider
  int uniform_rows = 0;                // the same for the height
  std::vector<double> col_scale;       // fixed point: 2^bits / column weight sum
  std::vector<uint64_t> lane_divisor;  // per lane: column weight sum, or 2^bits
  std::vector<double> lane_reciprocal;
  std::vector<int8_t> lane_shift;        // log2 of the lane divisor if a power of two, else -1
  int32_t acc_rows = 0;                  // accumulators in use at once
  int32_t ring_rows = 0;                 // finished rows kept at once
  WorkingArray<uint32_t> band32, acc32;  // band rows x lanes, acc_rows x lanes
  WorkingArray<uint64_t> band64, acc64;  // the same for 64-bit lanes
  uint8_t* ring = nullptr;               // ring_rows x lanes
  int32_t consumed = 0;                  // rows handed to the sink

  uint32_t* Band(uint32_t*) const { return band32.data(); }
  uint64_t* Band(uint64_t*) const { return band64.data(); }
  uint32_t* Acc(uint32_t*) const { return acc32.data(); }
  uint64_t* Acc(uint64_t*) const { return acc64.data(); }
};

// Fills everything but the buffers and the ring size of level (width and
// height already set) for a w0 x h0 source; fixed_point_bits and row_blocks as
// MipChainOptions.
void SetUpLevel(Level& level, int32_t w0, int32_t h0, int fixed_point_bits, bool row_blocks);

// The row filter goes through the prefix sums (neither direct taps nor blocks).
inline bool UsesPrefix(const Level& level) {
  return level.tap_count == 0 && level.block_factor == 0;
}

// First output row whose window ends after source row k.
int32_t FirstOpenRow(const AxisFilter& filter, int32_t k);

// log2(v) when v is a power of two, else -1.
int8_t PowerOfTwoLog(uint64_t v);

#if defined(__SSE2__)
// Eight bytes widened to 16-bit lanes: the channels of a pixel and the bytes
// after it, so that one vector sum filters all channels of an output pixel.
inline __m128i LoadWide(const uint8_t* bytes) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)),
                           _mm_setzero_si128());
}
#endif

}  // namespace mipchain
