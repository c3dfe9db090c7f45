/*
 * Plans one mip level from the source size and the level's own: SetUpLevel builds both axis
 * filters, then picks the row filter's form and the arithmetic from their window widths and weight
 * sums. The order matters, since the shortcuts depend on exactness and the divisors on the chosen
 * bits. The level must arrive with its default members, because the tap count and the factors are
 * set here but never cleared.
 */
#include "dxt/mip_level.h"

#include <algorithm>
#include <cmath>

namespace mipchain {

namespace {

constexpr int kMostFractionBits = 30;
constexpr double kLimit62 = 4611686018427387904.0;  // 2^62

// Sweeps the source rows with two cursors, so window starts and ends must not decrease. A window
// is open for rows lo to hi - 1, and the peak overlap sizes the accumulators.
int32_t MostRowsInFlight(const Level& level, int32_t source_height) {
  int32_t started = 0, ended = 0, most = 1;
  for (int32_t k = 0; k < source_height; ++k) {
    while (started < level.height && level.rows.windows[started].lo <= k) ++started;
    while (ended < level.height && level.rows.windows[ended].hi <= k) ++ended;
    most = std::max(most, started - ended);
  }
  return most;
}

std::vector<DirectTaps> BuildDirectTaps(const AxisFilter& filter, int32_t n0, int taps) {
  std::vector<DirectTaps> out(filter.windows.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const AxisWindow& w = filter.windows[i];
    DirectTaps& t = out[i];
    // Needs n0 >= taps, or the start would be negative. With n0 = 10, 4 taps and window [7, 10),
    // first is 6 and the weights are 0, w(7), w(8), w(9).
    t.first = std::min(w.lo, n0 - taps);
    for (int k = 0; k < kDirectTaps; ++k) {
      const int32_t at = t.first + k;
      t.weight[k] = k < taps && at >= w.lo && at < w.hi
                        ? static_cast<uint32_t>(WindowWeight(w, filter.slope, at))
                        : 0;
    }
  }
  return out;
}

}  // namespace

void SetUpLevel(Level& level, int32_t w0, int32_t h0, int fixed_point_bits, bool row_blocks) {
  level.lanes = static_cast<int64_t>(level.width) * kChannels;
  level.cols = BuildAxisFilter(w0, level.width);
  level.rows = BuildAxisFilter(h0, level.height);
  // Ascending order with the zero test keeps the smallest count that fits.
  for (const int taps : {4, 8, 16}) {
    if (level.tap_count == 0 && level.cols.widest_window <= taps && w0 >= taps) {
      level.tap_count = taps;
      level.taps = BuildDirectTaps(level.cols, w0, taps);
    }
  }
  // A numerator is at most 255 x column weight sum x row weight sum (exact) or
  // 255 x 2^bits x row weight sum (fixed point); both stay below 2^62.
  const double row_bound = 255.0 * static_cast<double>(level.rows.largest_weight_sum);
  level.exact = fixed_point_bits <= 0 &&
                row_bound * static_cast<double>(level.cols.largest_weight_sum) < kLimit62;
  // Matters only when not exact. A largest row weight sum of 2^26 lowers 30 bits to 28, as 255 x
  // 2^54 is the first product below 2^62.
  int bits = fixed_point_bits > 0 ? fixed_point_bits : kMostFractionBits;
  while (bits > 0 && row_bound * std::ldexp(1.0, bits) >= kLimit62) --bits;
  // (256 rather than 255 leaves room for adding half the divisor when rounding.)
  level.narrow = level.exact && 256.0 * static_cast<double>(level.rows.largest_weight_sum) *
                                        static_cast<double>(level.cols.largest_weight_sum) <
                                    4294967296.0;
  level.lane_divisor.resize(level.lanes);
  level.lane_reciprocal.resize(level.lanes);
  level.lane_shift.resize(level.lanes);
  for (const int f : {2, 4, 8}) {
    if (level.exact && int64_t{f} * level.height == h0 && level.height >= 2) {
      level.uniform_rows = f;
    }
    if (level.exact && level.tap_count == 2 * f && int64_t{f} * level.width == w0 &&
        level.width >= 2) {
      level.uniform = f;
    }
  }
  if (row_blocks && level.exact && w0 % level.width == 0) {
    const int32_t f = w0 / level.width;
    if (f >= 4 && PowerOfTwoLog(static_cast<uint64_t>(f)) >= 0) level.block_factor = f;
  }
  if (!level.exact) level.col_scale.resize(level.width);
  for (int32_t x = 0; x < level.width; ++x) {
    const int64_t col_sum = level.cols.windows[x].weight_sum;
    // Scaling by this gives every column the same divisor, 2^bits, whatever its weight sum.
    if (!level.exact) level.col_scale[x] = std::ldexp(1.0, bits) / static_cast<double>(col_sum);
    for (int c = 0; c < kChannels; ++c) {
      level.lane_divisor[kChannels * x + c] =
          level.exact ? static_cast<uint64_t>(col_sum) : uint64_t{1} << bits;
      level.lane_reciprocal[kChannels * x + c] =
          1.0 / static_cast<double>(level.lane_divisor[kChannels * x + c]);
      level.lane_shift[kChannels * x + c] = PowerOfTwoLog(level.lane_divisor[kChannels * x + c]);
    }
  }
  level.acc_rows = MostRowsInFlight(level, h0);
}

// Binary search, relying on ascending window ends; returns the window count once all have ended.
// Ends 2, 4, 6 with k = 4 give 2.
int32_t FirstOpenRow(const AxisFilter& filter, int32_t k) {
  const std::vector<AxisWindow>& w = filter.windows;
  return static_cast<int32_t>(
      std::partition_point(w.begin(), w.end(), [k](const AxisWindow& x) { return x.hi <= k; }) -
      w.begin());
}

int8_t PowerOfTwoLog(uint64_t v) {
  // Zero needs its own test, since it would pass the single-bit check.
  if (v == 0 || (v & (v - 1)) != 0) return -1;
  int8_t log = 0;
  while (v > 1) {
    v >>= 1;
    ++log;
  }
  return log;
}

}  // namespace mipchain
