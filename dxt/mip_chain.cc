#include "dxt/mip_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dxt/mip_axis.h"
#include "dxt/worker_pool.h"
#include "dxt/working_memory.h"

// The reduction runs over bands of source rows. For every band:
//  1. each source row gets prefix sums, and every level's row filter turns them
//     into a row of that level's width, in parallel over source rows;
//  2. every level's column filter runs down its columns with running prefix sums
//     and, at each output row's window boundaries, folds them into that row's
//     accumulator; a row is finished at its last boundary. In parallel over
//     strips of columns, each column strictly in order of rows;
//  3. the finished rows are handed to the sink in groups of 4 (during step 1 of
//     the next band).
// A level's cost per band is proportional to its width, not to the source's.
//
// The row filter keeps its weighted sums unnormalised, so the column filter's sum
// is the exact numerator of the result over (row weight sum x column weight sum),
// and one exactly rounded division gives the byte. Only a level whose numerators
// could pass 2^63 (deep levels of very large sources) normalises each row-filter
// value to fixed point first, as many fraction bits as keep its sums in range.

namespace {

constexpr int kChannels = 3;
constexpr int32_t kGroupRows = 4;
constexpr int64_t kBandBudgetBytes = 8 << 20;  // row-filtered values held per band
constexpr int64_t kStripLaneUnit = 64;         // strips of whole cache lines of the byte rows
constexpr int64_t kRowTaskPixels = 16384;      // source pixels per row-filter task
constexpr int kMostFractionBits = 30;
constexpr double kLimit63 = 9223372036854775808.0;  // 2^63

struct PrefixCell {
  uint64_t p0[kChannels];
  uint64_t p1[kChannels];
};

struct Level {
  int32_t width;
  int32_t height;
  int64_t lanes;  // width * 3
  AxisFilter cols;
  AxisFilter rows;
  bool exact;                          // row-filter values kept unnormalised
  std::vector<double> col_scale;       // fixed point: 2^bits / column weight sum
  std::vector<uint64_t> lane_divisor;  // per lane: column weight sum, or 2^bits
  int32_t acc_rows = 0;                // accumulators in use at once
  int32_t ring_rows = 0;               // finished rows kept at once
  uint64_t* band = nullptr;            // band rows x lanes
  uint64_t* p0 = nullptr;              // lanes
  uint64_t* p1 = nullptr;              // lanes
  uint64_t* acc = nullptr;             // acc_rows x lanes
  uint8_t* ring = nullptr;             // ring_rows x lanes
  int32_t consumed = 0;                // rows handed to the sink
};

struct RowGroup {
  int level;  // index into the levels vector
  int32_t first_row;
  int32_t row_count;
};

struct Strip {
  int level;
  int64_t lane_begin;
  int64_t lane_end;
};

void BuildPrefix(const uint8_t* row, int32_t width, int32_t planes, PrefixCell* prefix) {
  uint64_t s0[kChannels] = {0, 0, 0};
  uint64_t s1[kChannels] = {0, 0, 0};
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* px = row + static_cast<int64_t>(x) * planes;
    PrefixCell& cell = prefix[x];
    for (int c = 0; c < kChannels; ++c) {
      cell.p0[c] = s0[c];
      cell.p1[c] = s1[c];
      s0[c] += px[c];
      s1[c] += static_cast<uint64_t>(x) * px[c];
    }
  }
  for (int c = 0; c < kChannels; ++c) {
    prefix[width].p0[c] = s0[c];
    prefix[width].p1[c] = s1[c];
  }
}

void FilterRow(const PrefixCell* prefix, const Level& level, uint64_t* out) {
  const uint64_t slope = static_cast<uint64_t>(level.cols.slope);
  const AxisWindow* windows = level.cols.windows.data();
  for (int32_t i = 0; i < level.width; ++i) {
    const AxisWindow& w = windows[i];
    const PrefixCell& a = prefix[w.lo];
    const PrefixCell& b = prefix[w.mid];
    const PrefixCell& e = prefix[w.hi];
    for (int c = 0; c < kChannels; ++c) {
      out[kChannels * i + c] =
          static_cast<uint64_t>(w.alpha) * a.p0[c] + static_cast<uint64_t>(w.beta) * b.p0[c] +
          static_cast<uint64_t>(w.gamma) * e.p0[c] + slope * (2 * b.p1[c] - a.p1[c] - e.p1[c]);
    }
    if (!level.exact) {
      for (int c = 0; c < kChannels; ++c) {
        const double fixed = static_cast<double>(out[kChannels * i + c]) * level.col_scale[i];
        out[kChannels * i + c] = static_cast<uint64_t>(fixed + 0.5);
      }
    }
  }
}

// num / den rounded to the nearest integer, halves upward, at most 255. The
// quotient in double is only trusted away from a half; near one, exact integer
// comparisons decide.
uint8_t RoundQuotient(uint64_t num, uint64_t den) {
  const double q = static_cast<double>(num) / static_cast<double>(den);
  if (q >= 255.0) return 255;
  uint64_t n = static_cast<uint64_t>(q + 0.5);
  const double frac = q + 0.5 - static_cast<double>(n);
  if (frac < 1e-6 || frac > 1.0 - 1e-6) {
    const unsigned __int128 twice = static_cast<unsigned __int128>(num) * 2;
    const unsigned __int128 d = den;
    while (n > 0 && twice < (2 * static_cast<unsigned __int128>(n) - 1) * d) --n;
    while (twice >= (2 * static_cast<unsigned __int128>(n) + 1) * d) ++n;
  }
  return static_cast<uint8_t>(n < 255 ? n : 255);
}

int32_t FirstAtOrAfter(const AxisFilter& filter, int32_t AxisWindow::*field, int32_t r) {
  const std::vector<AxisWindow>& w = filter.windows;
  return static_cast<int32_t>(
      std::partition_point(w.begin(), w.end(),
                           [field, r](const AxisWindow& x) { return x.*field < r; }) -
      w.begin());
}

// Runs the column filter of one strip of a level over source rows [r0, r1); with
// `closing` the boundary after the last source row is processed too.
void FilterColumns(const Level& level, int64_t lane_begin, int64_t lane_end, int32_t r0, int32_t r1,
                   bool closing) {
  const int64_t n = lane_end - lane_begin;
  const int64_t lanes = level.lanes;
  const int32_t count = level.height;
  const uint64_t slope = static_cast<uint64_t>(level.rows.slope);
  const AxisWindow* rows = level.rows.windows.data();
  uint64_t* p0 = level.p0 + lane_begin;
  uint64_t* p1 = level.p1 + lane_begin;
  const uint64_t* lane_divisor = level.lane_divisor.data() + lane_begin;
  int32_t next_start = FirstAtOrAfter(level.rows, &AxisWindow::lo, r0);
  int32_t next_mid = FirstAtOrAfter(level.rows, &AxisWindow::mid, r0);
  int32_t next_end = FirstAtOrAfter(level.rows, &AxisWindow::hi, r0);
  for (int32_t r = r0;; ++r) {
    if (r == r1 && !closing) break;
    for (; next_start < count && rows[next_start].lo == r; ++next_start) {
      uint64_t* acc = level.acc + (next_start % level.acc_rows) * lanes + lane_begin;
      const uint64_t alpha = static_cast<uint64_t>(rows[next_start].alpha);
      for (int64_t l = 0; l < n; ++l) acc[l] = alpha * p0[l] - slope * p1[l];
    }
    for (; next_mid < count && rows[next_mid].mid == r; ++next_mid) {
      uint64_t* acc = level.acc + (next_mid % level.acc_rows) * lanes + lane_begin;
      const uint64_t beta = static_cast<uint64_t>(rows[next_mid].beta);
      for (int64_t l = 0; l < n; ++l) acc[l] += beta * p0[l] + 2 * slope * p1[l];
    }
    for (; next_end < count && rows[next_end].hi == r; ++next_end) {
      const uint64_t* acc = level.acc + (next_end % level.acc_rows) * lanes + lane_begin;
      uint8_t* out = level.ring + (next_end % level.ring_rows) * lanes + lane_begin;
      const uint64_t gamma = static_cast<uint64_t>(rows[next_end].gamma);
      const uint64_t row_sum = static_cast<uint64_t>(rows[next_end].weight_sum);
      for (int64_t l = 0; l < n; ++l) {
        const uint64_t sum = acc[l] + gamma * p0[l] - slope * p1[l];
        out[l] = RoundQuotient(sum, lane_divisor[l] * row_sum);
      }
    }
    if (r == r1) break;
    const uint64_t* t = level.band + static_cast<int64_t>(r - r0) * lanes + lane_begin;
    const uint64_t weight = static_cast<uint64_t>(r);
    for (int64_t l = 0; l < n; ++l) {
      p0[l] += t[l];
      p1[l] += weight * t[l];
    }
  }
}

// Rows of the level whose last window boundary comes before source row r (all
// rows when r is the source height).
int32_t RowsFinishedBefore(const Level& level, int32_t r, int32_t source_height) {
  if (r >= source_height) return level.height;
  return FirstAtOrAfter(level.rows, &AxisWindow::hi, r);
}

int32_t MostRowsInFlight(const Level& level, int32_t source_height) {
  int32_t started = 0, ended = 0, most = 1;
  for (int32_t r = 0; r <= source_height; ++r) {
    while (started < level.height && level.rows.windows[started].lo <= r) ++started;
    while (ended < level.height && level.rows.windows[ended].hi < r) ++ended;
    most = std::max(most, started - ended);
  }
  return most;
}

int32_t RoundDownToGroup(int32_t rows) {
  return rows - rows % kGroupRows;
}

}  // namespace

int MipLevelCount(int32_t width, int32_t height) {
  int count = 1;
  while (width > 1 || height > 1) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    ++count;
  }
  return count;
}

std::vector<MipLevelSize> MipLevelSizes(int32_t width, int32_t height) {
  std::vector<MipLevelSize> sizes{{width, height}};
  while (width > 1 || height > 1) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    sizes.push_back({width, height});
  }
  return sizes;
}

void ReduceMipLevels(const MipSource& source, int last_level, const MipRowSink& sink,
                     const MipChainOptions& options) {
  if (last_level < 1) return;
  const int threads = std::max(options.threads, 1);
  int32_t band_rows = options.band_rows;
  const std::vector<MipLevelSize> sizes = MipLevelSizes(source.width, source.height);
  last_level = std::min<int>(last_level, static_cast<int>(sizes.size()) - 1);
  const int32_t w0 = source.width;
  const int32_t h0 = source.height;

  std::vector<Level> levels(last_level);
  int64_t total_lanes = 0;
  for (int i = 0; i < last_level; ++i) {
    Level& level = levels[i];
    level.width = sizes[i + 1].width;
    level.height = sizes[i + 1].height;
    level.lanes = static_cast<int64_t>(level.width) * kChannels;
    level.cols = BuildAxisFilter(w0, level.width);
    level.rows = BuildAxisFilter(h0, level.height);
    // A numerator is at most 255 x column weight sum x row weight sum (exact) or
    // 255 x 2^bits x row weight sum (fixed point); both must stay below 2^63.
    const double row_bound = 255.0 * static_cast<double>(level.rows.largest_weight_sum);
    level.exact = options.fixed_point_bits <= 0 &&
                  row_bound * static_cast<double>(level.cols.largest_weight_sum) < kLimit63 / 2;
    int bits = options.fixed_point_bits > 0 ? options.fixed_point_bits : kMostFractionBits;
    while (bits > 0 && row_bound * static_cast<double>(uint64_t{1} << bits) >= kLimit63 / 2) --bits;
    level.lane_divisor.resize(level.lanes);
    if (!level.exact) level.col_scale.resize(level.width);
    for (int32_t x = 0; x < level.width; ++x) {
      const int64_t col_sum = level.cols.windows[x].weight_sum;
      if (!level.exact) level.col_scale[x] = std::ldexp(1.0, bits) / static_cast<double>(col_sum);
      for (int c = 0; c < kChannels; ++c) {
        level.lane_divisor[kChannels * x + c] =
            level.exact ? static_cast<uint64_t>(col_sum) : uint64_t{1} << bits;
      }
    }
    level.acc_rows = MostRowsInFlight(level, h0);
    total_lanes += level.lanes;
  }

  if (band_rows <= 0) {
    const int64_t by_budget = kBandBudgetBytes / (total_lanes * 8);
    band_rows =
        static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(by_budget, 2 * threads), 1, h0));
  }
  band_rows = std::min(band_rows, h0);
  const int32_t band_count = (h0 + band_rows - 1) / band_rows;

  // Finished rows stay in the ring from the end of the band that finishes them
  // until their group has gone to the sink in the next band.
  for (Level& level : levels) {
    int32_t consumed = 0;
    level.ring_rows = 1;
    for (int32_t b = 0; b < band_count; ++b) {
      const int32_t r1 = std::min(h0, (b + 1) * band_rows);
      const int32_t finished = RowsFinishedBefore(level, r1, h0);
      level.ring_rows = std::max(level.ring_rows, finished - consumed);
      consumed = r1 == h0 ? level.height : RoundDownToGroup(finished);
    }
  }

  int64_t acc_lanes = 0, ring_lanes = 0;
  for (const Level& level : levels) {
    acc_lanes += level.acc_rows * level.lanes;
    ring_lanes += level.ring_rows * level.lanes;
  }
  WorkingArray<uint64_t> band_store(static_cast<size_t>(band_rows) * total_lanes);
  WorkingArray<uint64_t> prefix_store(2 * static_cast<size_t>(total_lanes));
  WorkingArray<uint64_t> acc_store(static_cast<size_t>(acc_lanes));
  WorkingArray<uint8_t> ring_store(static_cast<size_t>(ring_lanes));
  WorkingArray<PrefixCell> row_prefix(static_cast<size_t>(w0 + 1) * threads);
  memset(prefix_store.data(), 0, prefix_store.size() * sizeof(uint64_t));
  {
    int64_t band_at = 0, acc_at = 0, ring_at = 0;
    for (Level& level : levels) {
      level.band = band_store.data() + band_at * band_rows;
      level.p0 = prefix_store.data() + band_at;
      level.p1 = prefix_store.data() + total_lanes + band_at;
      level.acc = acc_store.data() + acc_at;
      level.ring = ring_store.data() + ring_at;
      band_at += level.lanes;
      acc_at += level.acc_rows * level.lanes;
      ring_at += level.ring_rows * level.lanes;
    }
  }

  const int64_t strip_target = std::max<int64_t>(total_lanes / (4 * threads), 1);
  const int64_t strip_lanes =
      std::clamp<int64_t>((strip_target + kStripLaneUnit - 1) / kStripLaneUnit * kStripLaneUnit,
                          kStripLaneUnit, 24 * kStripLaneUnit);
  std::vector<Strip> strips;
  for (int i = 0; i < last_level; ++i) {
    for (int64_t l = 0; l < levels[i].lanes; l += strip_lanes) {
      strips.push_back({i, l, std::min(levels[i].lanes, l + strip_lanes)});
    }
  }
  const int32_t rows_per_task =
      static_cast<int32_t>(std::max<int64_t>(1, kRowTaskPixels / std::max<int32_t>(w0, 1)));

  std::vector<RowGroup> groups;
  auto deliver_groups = [&](int64_t index, int) {
    const RowGroup& g = groups[index];
    const Level& level = levels[g.level];
    const uint8_t* rows[kGroupRows] = {nullptr, nullptr, nullptr, nullptr};
    for (int32_t i = 0; i < g.row_count; ++i) {
      rows[i] = level.ring + ((g.first_row + i) % level.ring_rows) * level.lanes;
    }
    sink.consume(sink.context, g.level + 1, g.first_row, g.row_count, rows);
  };

  for (int32_t b = 0; b < band_count; ++b) {
    const int32_t r0 = b * band_rows;
    const int32_t r1 = std::min(h0, r0 + band_rows);
    const bool closing = r1 == h0;
    const int64_t row_tasks = (r1 - r0 + rows_per_task - 1) / rows_per_task;
    auto rows_and_groups = [&](int64_t index, int slot) {
      if (index >= row_tasks) {
        deliver_groups(index - row_tasks, slot);
        return;
      }
      PrefixCell* prefix = row_prefix.data() + static_cast<int64_t>(slot) * (w0 + 1);
      const int32_t first = r0 + static_cast<int32_t>(index) * rows_per_task;
      const int32_t last = std::min(r1, first + rows_per_task);
      for (int32_t r = first; r < last; ++r) {
        BuildPrefix(source.pixels + r * source.pitch, w0, source.planes, prefix);
        for (const Level& level : levels) {
          FilterRow(prefix, level, level.band + static_cast<int64_t>(r - r0) * level.lanes);
        }
      }
    };
    ParallelFor(row_tasks + static_cast<int64_t>(groups.size()), threads, rows_and_groups);

    auto columns = [&](int64_t index, int) {
      const Strip& s = strips[index];
      FilterColumns(levels[s.level], s.lane_begin, s.lane_end, r0, r1, closing);
    };
    ParallelFor(static_cast<int64_t>(strips.size()), threads, columns);

    groups.clear();
    for (int i = 0; i < last_level; ++i) {
      Level& level = levels[i];
      const int32_t finished = RowsFinishedBefore(level, r1, h0);
      const int32_t ready = closing ? level.height : RoundDownToGroup(finished);
      for (int32_t row = level.consumed; row < ready; row += kGroupRows) {
        groups.push_back({i, row, std::min(kGroupRows, level.height - row)});
      }
      level.consumed = ready;
    }
  }
  ParallelFor(static_cast<int64_t>(groups.size()), threads, deliver_groups);
}
