// The row and column filters of the mip chain (the levels the pyramid of
// mip_pyramid.h does not make): each level's plan, the path its filters take,
// and the two filters. Used only by mip_chain.cc.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dxt/mip_axis.h"
#include "dxt/mip_kernels.h"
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
  int fractionBits;  // kFixedPoint only
};

// The one place that picks a level's path, from its filters over a w0-sample
// wide source: direct taps where the widest window allows, exact sums where they
// fit. fixedPointBits > 0 forces kFixedPoint with at most that many fraction
// bits (for tests of the large-source path).
LevelPath ChooseLevelPath(const AxisFilter& cols, const AxisFilter& rows, int32_t w0,
                          int fixedPointBits);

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
  uint64_t cLeft, cRight;
};

struct FilterLevel {
  int32_t width;
  int32_t height;
  int64_t lanes;  // width * 3
  AxisFilter cols;
  AxisFilter rows;
  LevelPath path;
  std::vector<DirectTaps> taps;             // RowFilter::kTaps*
  std::vector<PrefixWindow> prefixWindows;  // RowFilter::kPrefixSums
  std::vector<double> colScale;             // kFixedPoint: 2^bits / column weight sum
  std::vector<uint64_t> laneDivisor;        // per lane: column weight sum, or 2^bits
  std::vector<double> laneReciprocal;
  std::vector<int8_t> laneShift;         // log2 of the lane divisor if a power of two, else -1
  int32_t accRows = 0;                   // accumulators in use at once
  WorkingArray<uint32_t> band32, acc32;  // band rows x lanes, accRows x lanes
  WorkingArray<uint64_t> band64, acc64;  // the same for 64-bit lanes
  uint8_t* ring = nullptr;               // finished rows: row r at (r % ringRows) * lanes
  int32_t ringRows = 0;

  bool Narrow() const { return path.sums == LevelSums::kExact32; }
  uint32_t* Band(uint32_t*) const { return band32.data(); }
  uint64_t* Band(uint64_t*) const { return band64.data(); }
  uint32_t* Acc(uint32_t*) const { return acc32.data(); }
  uint64_t* Acc(uint64_t*) const { return acc64.data(); }
};

// Fills everything but the buffers and the ring of a width x height level for
// a w0 x h0 source; fixedPointBits as for ChooseLevelPath.
FilterLevel PlanFilterLevel(int32_t width, int32_t height, int32_t w0, int32_t h0,
                            int fixedPointBits);

// First output row whose window ends after source row k.
int32_t FirstOpenRow(const AxisFilter& filter, int32_t k);

// log2(v) when v is a power of two, else -1.
int8_t PowerOfTwoLog(uint64_t v);

// Row filter. Sets up the prefix windows of the levels that take prefix sums
// and returns the stride of the prefix cells they need (a common divisor of
// their window boundaries).
int32_t PreparePrefixWindows(std::vector<FilterLevel>& levels);

// One source row of `planes` (3 or 4) bytes per pixel through every level's row
// filter, into band row bandRow. prefix: scratch of width / stride + 1 cells, or
// null when no level takes prefix sums.
void FilterSourceRow(const MipKernels& kernels, const uint8_t* row, int32_t planes, int32_t width,
                     int32_t stride, PrefixCell* prefix, const std::vector<FilterLevel>& levels,
                     int64_t bandRow);

// Column filter. Runs lanes [laneBegin, laneEnd) of a level over the band's
// source rows [r0, r1), whose row-filtered values start at row bandRow of the
// level's band store: adds them into the accumulators of the output rows whose
// windows hold them and writes every row whose window ends in the band, rounded,
// into the level's ring.
void FilterColumns(const MipKernels& kernels, const FilterLevel& level, int64_t bandRow,
                   int64_t laneBegin, int64_t laneEnd, int32_t r0, int32_t r1);

}  // namespace mipchain
