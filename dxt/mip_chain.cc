#include "dxt/mip_chain.h"

#include <algorithm>

#include "dxt/mip_axis.h"
#include "dxt/mip_bands.h"
#include "dxt/mip_filters.h"
#include "dxt/mip_pyramid.h"
#include "dxt/working_memory.h"
#include "support/worker_pool.h"

using mipchain::FilterColumns;
using mipchain::FilterLevel;
using mipchain::FilterSourceRow;
using mipchain::FirstOpenRow;
using mipchain::PrefixCell;
using mipchain::PreparePrefixWindows;
using mipchain::RowFilter;

// The levels the pyramid does not make run over bands of source rows. For every
// band:
//  1. every level's row filter turns each source row into a row of that level's
//     width, in parallel over source rows: straight from the bytes where a window
//     has at most 16 samples (f <= 8), else from the row's prefix sums, so that a
//     level's cost does not grow with its reduction factor;
//  2. every level's column filter adds each of those rows, weighted, into the
//     accumulators of the (at most two) output rows whose windows hold it, and
//     finishes a row at the end of its window; in parallel over strips of
//     columns;
//  3. the finished rows are handed to the sink (mip_bands.h).
// The three run as a pipeline with one parallel step per band: the row filter of
// band b (into one half of a double-buffered band store), the column filter of
// band b - 1 (from the other half) and the sink for rows finished in band b - 2.
//
// The row filter keeps its weighted sums unnormalised, so the column filter's sum
// is the exact numerator of the result over (row weight sum x column weight sum),
// and one exactly rounded division gives the byte. Only a level whose numerators
// could pass 2^62 (deep levels of very large sources) normalises each row-filter
// value to fixed point first, as many fraction bits as keep its sums in range
// (LevelSums::kFixedPoint in mip_filters.h).

namespace {

constexpr int64_t kBandBudgetBytes = 8 << 20;  // row-filtered values held per band
constexpr int64_t kStripLaneUnit = 64;         // strips of whole cache lines of the byte rows
constexpr int64_t kRowTaskPixels = 16384;      // source pixels per row-filter task

// Lanes of one level that one column-filter task covers.
struct ColumnStrip {
  int level;
  int64_t lane_begin;
  int64_t lane_end;
};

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

namespace {

void RunSideWork(const MipSideWork& side, int threads) {
  if (side.count > 0) ParallelFor(side.count, threads, side.run, side.context);
}

// Levels first..last_level through the row and column filters, side's tasks in
// the first step.
void FilterLevels(const MipSource& source, int first, int last_level, const MipRowSink& sink,
                  const MipChainOptions& options, int threads, MipSideWork side) {
  const std::vector<MipLevelSize> sizes = MipLevelSizes(source.width, source.height);
  const int32_t w0 = source.width;
  const int32_t h0 = source.height;
  const int level_count = last_level - first + 1;

  std::vector<FilterLevel> levels;
  int64_t total_lanes = 0;
  bool any_prefix = false;
  for (int i = 0; i < level_count; ++i) {
    levels.push_back(mipchain::PlanFilterLevel(sizes[first + i].width, sizes[first + i].height, w0,
                                               h0, options.fixed_point_bits));
    total_lanes += levels[i].lanes;
    any_prefix = any_prefix || levels[i].path.rows == RowFilter::kPrefixSums;
  }
  const int32_t stride = PreparePrefixWindows(levels);

  int32_t band_rows = options.band_rows;
  if (band_rows <= 0) {
    const int64_t by_budget = kBandBudgetBytes / (total_lanes * 8);
    band_rows = static_cast<int32_t>(std::max<int64_t>(by_budget, 2 * threads));
  }
  band_rows = std::min(band_rows, h0);
  const int32_t band_count = (h0 + band_rows - 1) / band_rows;

  // Step s runs the row filter of band s and the column filter of band s - 1,
  // which finishes the rows whose windows end before that band's end.
  mipchain::BandSchedule schedule;
  schedule.first_level = first;
  schedule.sizes.assign(sizes.begin() + first, sizes.begin() + last_level + 1);
  schedule.finished.assign(band_count + 1, std::vector<int32_t>(level_count, 0));
  for (int32_t step = 1; step <= band_count; ++step) {
    const int32_t c1 = std::min(h0, step * band_rows);
    for (int i = 0; i < level_count; ++i) {
      schedule.finished[step][i] = FirstOpenRow(levels[i].rows, c1);
    }
  }
  const mipchain::BandRings rings = mipchain::PlaceBandRings(schedule);
  for (int i = 0; i < level_count; ++i) {
    levels[i].ring = rings.levels[i].rows;
    levels[i].ring_rows = rings.levels[i].ring_rows;
  }

  const int64_t prefix_cells = w0 / stride + 1;
  WorkingArray<PrefixCell> row_prefix(any_prefix ? static_cast<size_t>(prefix_cells) * threads : 0);
  for (FilterLevel& level : levels) {
    const size_t band_lanes = 2 * static_cast<size_t>(band_rows) * level.lanes;
    const size_t acc_lanes = static_cast<size_t>(level.acc_rows) * level.lanes;
    if (level.Narrow()) {
      level.band32 = WorkingArray<uint32_t>(band_lanes);
      level.acc32 = WorkingArray<uint32_t>(acc_lanes);
    } else {
      level.band64 = WorkingArray<uint64_t>(band_lanes);
      level.acc64 = WorkingArray<uint64_t>(acc_lanes);
    }
  }

  const int64_t strip_target = std::max<int64_t>(total_lanes / (4 * threads), 1);
  const int64_t strip_lanes =
      std::clamp<int64_t>((strip_target + kStripLaneUnit - 1) / kStripLaneUnit * kStripLaneUnit,
                          kStripLaneUnit, 24 * kStripLaneUnit);
  std::vector<ColumnStrip> strips;
  for (int i = 0; i < level_count; ++i) {
    for (int64_t l = 0; l < levels[i].lanes; l += strip_lanes) {
      strips.push_back({i, l, std::min(levels[i].lanes, l + strip_lanes)});
    }
  }
  const int32_t rows_per_task =
      static_cast<int32_t>(std::max<int64_t>(1, kRowTaskPixels / std::max<int32_t>(w0, 1)));

  int64_t row_tasks = 0, strip_tasks = 0;
  auto tasks = [&](int32_t step) {
    const int32_t r0 = step * band_rows;
    const int32_t r1 = std::min(h0, r0 + band_rows);
    row_tasks = step < band_count ? (r1 - r0 + rows_per_task - 1) / rows_per_task : 0;
    strip_tasks = step >= 1 ? static_cast<int64_t>(strips.size()) : 0;
    return row_tasks + strip_tasks;
  };
  auto run = [&](int32_t step, int64_t index, int slot) {
    if (index < row_tasks) {
      const int32_t r0 = step * band_rows;
      const int32_t r1 = std::min(h0, r0 + band_rows);
      PrefixCell* prefix =
          any_prefix ? row_prefix.data() + static_cast<int64_t>(slot) * prefix_cells : nullptr;
      const int32_t first_row = r0 + static_cast<int32_t>(index) * rows_per_task;
      const int32_t last_row = std::min(r1, first_row + rows_per_task);
      for (int32_t r = first_row; r < last_row; ++r) {
        const int64_t band_row = (step % 2) * int64_t{band_rows} + (r - r0);
        FilterSourceRow(source.pixels + r * source.pitch, source.planes, w0, stride, prefix, levels,
                        band_row);
      }
      return;
    }
    const ColumnStrip& s = strips[index - row_tasks];
    const int32_t c0 = (step - 1) * band_rows;
    const int32_t c1 = std::min(h0, c0 + band_rows);
    FilterColumns(levels[s.level], ((step - 1) % 2) * int64_t{band_rows}, s.lane_begin, s.lane_end,
                  c0, c1);
  };
  mipchain::RunBandSteps(schedule, rings, sink, threads, side, tasks, run, [](int32_t) {});
}

}  // namespace

void ReduceMipLevels(const MipSource& source, int last_level, const MipRowSink& sink,
                     const MipChainOptions& options) {
  const int threads = std::max(options.threads, 1);
  last_level = std::min(last_level, MipLevelCount(source.width, source.height) - 1);
  if (last_level < 1) {
    RunSideWork(options.side, threads);
    return;
  }
  // The leading levels that halve both sides exactly come from the pyramid, the
  // others from the row and column filters, in a pass of their own.
  MipSideWork side = options.side;
  const int pyramid_levels =
      options.pyramid && options.fixed_point_bits <= 0
          ? mipchain::PyramidLevelCount(source.width, source.height, last_level)
          : 0;
  if (pyramid_levels > 0) {
    mipchain::ReducePyramidLevels(source, pyramid_levels, sink, threads, options.band_rows, side);
    side = MipSideWork{};
  }
  if (pyramid_levels < last_level) {
    FilterLevels(source, pyramid_levels + 1, last_level, sink, options, threads, side);
  } else {
    RunSideWork(side, threads);
  }
}
