/*
 * Works out how a mip level will be filtered, before any pixel is read. PlanFilterLevel builds
 * both axis filters, has ChooseLevelPath pick the row filter and the form of the sums from them,
 * and derives tap tables, lane divisors and the accumulator count from that choice. Buffers, the
 * ring and the prefix windows stay unset here.
 */
#include <algorithm>
#include <cmath>

#include "dxt/mip_filters.h"

namespace mipchain {

namespace {

constexpr int kMostFractionBits = 30;
constexpr double kLimit62 = 4611686018427387904.0;  // 2^62

// Largest number of windows open at one source row; lo and hi must not decrease from window to
// window. The column filter puts output row j in accumulator j % accRows, so a smaller count would
// let two open rows share one. Windows [0, 3) and [2, 5) give 2 at k = 2.
int32_t MostRowsInFlight(const FilterLevel& level, int32_t sourceHeight) {
  int32_t started = 0, ended = 0, most = 1;
  for (int32_t k = 0; k < sourceHeight; ++k) {
    while (started < level.height && level.rows.windows[started].lo <= k) ++started;
    while (ended < level.height && level.rows.windows[ended].hi <= k) ++ended;
    most = std::max(most, started - ended);
  }
  return most;
}

int TapCount(RowFilter rows) {
  switch (rows) {
    case RowFilter::kTaps4:
      return 4;
    case RowFilter::kTaps8:
      return 8;
    case RowFilter::kTaps16:
      return 16;
    case RowFilter::kPrefixSums:
      break;
  }
  return 0;
}

// A window near the row's end starts earlier and gets zero weights in front: n0 = 10, taps = 4 and
// [7, 10) give first = 6 and weights 0, w(7), w(8), w(9). n0 >= taps keeps first from going
// negative.
std::vector<DirectTaps> BuildDirectTaps(const AxisFilter& filter, int32_t n0, int taps) {
  std::vector<DirectTaps> out(filter.windows.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const AxisWindow& w = filter.windows[i];
    DirectTaps& t = out[i];
    t.first = std::min(w.lo, n0 - taps);
    for (int k = 0; k < kMostDirectTaps; ++k) {
      const int32_t at = t.first + k;
      t.weight[k] = k < taps && at >= w.lo && at < w.hi
                        ? static_cast<uint32_t>(WindowWeight(w, filter.slope, at))
                        : 0;
    }
  }
  return out;
}

}  // namespace

LevelPath ChooseLevelPath(const AxisFilter& cols, const AxisFilter& rows, int32_t w0,
                          int fixedPointBits) {
  LevelPath path{RowFilter::kPrefixSums, LevelSums::kExact64, 0};
  for (const RowFilter taps : {RowFilter::kTaps16, RowFilter::kTaps8, RowFilter::kTaps4}) {
    // Widest first, so the narrowest tap count that fits is what remains; a row shorter than the
    // taps would be read past its end.
    if (cols.widestWindow <= TapCount(taps) && w0 >= TapCount(taps)) path.rows = taps;
  }
  // A numerator is at most 255 x column weight sum x row weight sum (exact) or
  // 255 x 2^bits x row weight sum (fixed point); both stay below 2^62. (256
  // rather than 255 for 32-bit lanes leaves room for adding half the divisor
  // when rounding.)
  const double rowSum = static_cast<double>(rows.largestWeightSum);
  const double colSum = static_cast<double>(cols.largestWeightSum);
  if (fixedPointBits <= 0 && 255.0 * rowSum * colSum < kLimit62) {
    path.sums = 256.0 * rowSum * colSum < 4294967296.0 ? LevelSums::kExact32 : LevelSums::kExact64;
    return path;
  }
  path.sums = LevelSums::kFixedPoint;
  // Drops fraction bits until the sums fit: a row sum of 2^30 brings 30 down to 24, as 255 x 2^54
  // is below 2^62.
  int bits = fixedPointBits > 0 ? fixedPointBits : kMostFractionBits;
  while (bits > 0 && 255.0 * rowSum * std::ldexp(1.0, bits) >= kLimit62) --bits;
  path.fractionBits = bits;
  return path;
}

FilterLevel PlanFilterLevel(int32_t width, int32_t height, int32_t w0, int32_t h0,
                            int fixedPointBits) {
  FilterLevel level;
  level.width = width;
  level.height = height;
  level.lanes = static_cast<int64_t>(width) * kChannels;
  level.cols = BuildAxisFilter(w0, width);
  level.rows = BuildAxisFilter(h0, height);
  level.path = ChooseLevelPath(level.cols, level.rows, w0, fixedPointBits);
  if (level.path.rows != RowFilter::kPrefixSums) {
    level.taps = BuildDirectTaps(level.cols, w0, TapCount(level.path.rows));
  }
  const bool fixed = level.path.sums == LevelSums::kFixedPoint;
  const int bits = level.path.fractionBits;
  level.laneDivisor.resize(level.lanes);
  level.laneReciprocal.resize(level.lanes);
  level.laneShift.resize(level.lanes);
  if (fixed) level.colScale.resize(width);
  for (int32_t x = 0; x < width; ++x) {
    const int64_t colSum = level.cols.windows[x].weightSum;
    if (fixed) level.colScale[x] = std::ldexp(1.0, bits) / static_cast<double>(colSum);
    for (int c = 0; c < kChannels; ++c) {
      // In fixed point colScale has already divided out the column sum, leaving the same power of
      // two for each lane.
      const uint64_t divisor = fixed ? uint64_t{1} << bits : static_cast<uint64_t>(colSum);
      level.laneDivisor[kChannels * x + c] = divisor;
      level.laneReciprocal[kChannels * x + c] = 1.0 / static_cast<double>(divisor);
      level.laneShift[kChannels * x + c] = PowerOfTwoLog(divisor);
    }
  }
  level.accRows = MostRowsInFlight(level, h0);
  return level;
}

// Binary search, so window ends must not decrease; gives the window count once all have ended.
int32_t FirstOpenRow(const AxisFilter& filter, int32_t k) {
  const std::vector<AxisWindow>& w = filter.windows;
  return static_cast<int32_t>(
      std::partition_point(w.begin(), w.end(), [k](const AxisWindow& x) { return x.hi <= k; }) -
      w.begin());
}

// v & (v - 1) clears the lowest set bit, which leaves 0 for a power of two; 12 leaves 8, hence -1.
int8_t PowerOfTwoLog(uint64_t v) {
  if (v == 0 || (v & (v - 1)) != 0) return -1;
  int8_t log = 0;
  while (v > 1) {
    v >>= 1;
    ++log;
  }
  return log;
}

}  // namespace mipchain
