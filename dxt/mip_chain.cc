#include "dxt/mip_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "dxt/mip_axis.h"
#include "dxt/mip_block_rows.h"
#include "dxt/mip_column_filter.h"
#include "dxt/mip_level.h"
#include "dxt/mip_pyramid.h"
#include "dxt/mip_row_filter.h"
#include "support/worker_pool.h"
#include "dxt/working_memory.h"

using mipchain::BlockScratchElements;
using mipchain::FilterColumns;
using mipchain::FilterRowByBlocks;
using mipchain::FilterSourceRow;
using mipchain::FirstOpenRow;
using mipchain::Level;
using mipchain::PrefixCell;
using mipchain::PreparePrefixWindows;
using mipchain::SetUpLevel;
using mipchain::UsesPrefix;

// The levels the pyramid does not make run over bands of source rows. For every
// band:
//  1. every level's row filter turns each source row into a row of that level's
//     width, in parallel over source rows: the levels that divide the width by a
//     power of two f >= 4 all together from the row's block sums
//     (mip_block_rows.h), the others straight from the bytes where a window has
//     at most 16 samples (f <= 8), else from the row's prefix sums, so that a
//     level's cost does not grow with its reduction factor;
//  2. every level's column filter adds each of those rows, weighted, into the
//     accumulators of the (at most two) output rows whose windows hold it, and
//     finishes a row at the end of its window; in parallel over strips of
//     columns;
//  3. the finished rows are handed to the sink in groups of 4.
// The three run as a pipeline with one parallel step per band: the row filter of
// band b (into one half of a double-buffered band store), the column filter of
// band b - 1 (from the other half) and the sink for rows finished in band b - 2.
//
// The row filter keeps its weighted sums unnormalised, so the column filter's sum
// is the exact numerator of the result over (row weight sum x column weight sum),
// and one exactly rounded division gives the byte. Only a level whose numerators
// could pass 2^62 (deep levels of very large sources) normalises each row-filter
// value to fixed point first, as many fraction bits as keep its sums in range.

namespace {

constexpr int32_t kGroupRows = 4;
constexpr int64_t kBandBudgetBytes = 8 << 20;  // row-filtered values held per band
constexpr int64_t kStripLaneUnit = 64;         // strips of whole cache lines of the byte rows
constexpr int64_t kRowTaskPixels = 16384;      // source pixels per row-filter task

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

// Rows of the level whose windows end before source row r.
int32_t RowsFinishedBefore(const Level& level, int32_t r) {
  return FirstOpenRow(level.rows, r);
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

  std::vector<Level> levels(level_count);
  int64_t total_lanes = 0;
  bool any_prefix = false;
  for (int i = 0; i < level_count; ++i) {
    levels[i].width = sizes[first + i].width;
    levels[i].height = sizes[first + i].height;
    SetUpLevel(levels[i], w0, h0, options.fixed_point_bits, options.row_blocks);
    total_lanes += levels[i].lanes;
    any_prefix = any_prefix || UsesPrefix(levels[i]);
  }
  const int32_t stride = PreparePrefixWindows(levels);

  int32_t band_rows = options.band_rows;
  if (band_rows <= 0) {
    const int64_t by_budget = kBandBudgetBytes / (total_lanes * 8);
    band_rows = static_cast<int32_t>(std::max<int64_t>(by_budget, 2 * threads));
  }
  band_rows = std::min(band_rows, h0);
  const int32_t band_count = (h0 + band_rows - 1) / band_rows;

  // A row finished by the column filter of band b goes to the sink in the step
  // after, while the column filter of band b + 1 finishes more rows.
  for (Level& level : levels) {
    int32_t consumed_before = 0, consumed = 0;
    level.ring_rows = 1;
    for (int32_t b = 0; b < band_count; ++b) {
      const int32_t r1 = std::min(h0, (b + 1) * band_rows);
      const int32_t finished = RowsFinishedBefore(level, r1);
      level.ring_rows = std::max(level.ring_rows, finished - consumed_before);
      consumed_before = consumed;
      consumed = r1 == h0 ? level.height : RoundDownToGroup(finished);
    }
  }

  int64_t ring_lanes = 0;
  for (const Level& level : levels) ring_lanes += level.ring_rows * level.lanes;
  WorkingArray<uint8_t> ring_store(static_cast<size_t>(ring_lanes));
  const int64_t prefix_cells = w0 / stride + 1;
  WorkingArray<PrefixCell> row_prefix(any_prefix ? static_cast<size_t>(prefix_cells) * threads : 0);
  bool wide_blocks = false;
  const int64_t block_cells = BlockScratchElements(levels, w0, &wide_blocks);
  WorkingArray<uint32_t> block_scratch32(wide_blocks ? 0
                                                     : static_cast<size_t>(block_cells) * threads);
  WorkingArray<uint64_t> block_scratch64(wide_blocks ? static_cast<size_t>(block_cells) * threads
                                                     : 0);
  {
    int64_t ring_at = 0;
    for (Level& level : levels) {
      const size_t band_lanes = 2 * static_cast<size_t>(band_rows) * level.lanes;
      const size_t acc_lanes = static_cast<size_t>(level.acc_rows) * level.lanes;
      if (level.narrow) {
        level.band32 = WorkingArray<uint32_t>(band_lanes);
        level.acc32 = WorkingArray<uint32_t>(acc_lanes);
      } else {
        level.band64 = WorkingArray<uint64_t>(band_lanes);
        level.acc64 = WorkingArray<uint64_t>(acc_lanes);
      }
      level.ring = ring_store.data() + ring_at;
      ring_at += level.ring_rows * level.lanes;
    }
  }

  const int64_t strip_target = std::max<int64_t>(total_lanes / (4 * threads), 1);
  const int64_t strip_lanes =
      std::clamp<int64_t>((strip_target + kStripLaneUnit - 1) / kStripLaneUnit * kStripLaneUnit,
                          kStripLaneUnit, 24 * kStripLaneUnit);
  std::vector<Strip> strips;
  for (int i = 0; i < level_count; ++i) {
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
    sink.consume(sink.context, g.level + first, g.first_row, g.row_count, rows);
  };

  // Step s: row filter of band s, column filter of band s - 1, sink for the rows
  // that band s - 2 finished.
  for (int32_t step = 0; step <= band_count + 1; ++step) {
    const bool filter_rows = step < band_count;
    const bool filter_columns = step >= 1 && step <= band_count;
    const int32_t r0 = step * band_rows;
    const int32_t r1 = std::min(h0, r0 + band_rows);
    const int64_t row_tasks = filter_rows ? (r1 - r0 + rows_per_task - 1) / rows_per_task : 0;
    const int64_t strip_tasks = filter_columns ? static_cast<int64_t>(strips.size()) : 0;
    const int64_t side_tasks = step == 0 ? side.count : 0;
    const int32_t c0 = (step - 1) * band_rows;
    const int32_t c1 = std::min(h0, c0 + band_rows);
    auto work = [&](int64_t index, int slot) {
      if (index < row_tasks) {
        PrefixCell* prefix = row_prefix.data() + static_cast<int64_t>(slot) * prefix_cells;
        const int32_t first = r0 + static_cast<int32_t>(index) * rows_per_task;
        const int32_t last = std::min(r1, first + rows_per_task);
        uint32_t* blocks32 = wide_blocks ? nullptr : block_scratch32.data() + slot * block_cells;
        uint64_t* blocks64 = wide_blocks ? block_scratch64.data() + slot * block_cells : nullptr;
        for (int32_t r = first; r < last; ++r) {
          const uint8_t* row = source.pixels + r * source.pitch;
          const int64_t band_row = (step % 2) * int64_t{band_rows} + (r - r0);
          FilterSourceRow(row, source.planes, w0, stride, any_prefix ? prefix : nullptr, levels,
                          band_row);
          if (block_cells > 0) {
            FilterRowByBlocks(row, source.planes, w0, levels, band_row, blocks32, blocks64);
          }
        }
      } else if (index < row_tasks + strip_tasks) {
        const Strip& s = strips[index - row_tasks];
        FilterColumns(levels[s.level], ((step - 1) % 2) * int64_t{band_rows}, s.lane_begin,
                      s.lane_end, c0, c1);
      } else if (index < row_tasks + strip_tasks + side_tasks) {
        side.run(side.context, index - row_tasks - strip_tasks, slot);
      } else {
        deliver_groups(index - row_tasks - strip_tasks - side_tasks, slot);
      }
    };
    ParallelFor(row_tasks + strip_tasks + side_tasks + static_cast<int64_t>(groups.size()), threads,
                work);
    if (step == 0) side.count = 0;

    groups.clear();
    if (!filter_columns) continue;
    for (int i = 0; i < level_count; ++i) {
      Level& level = levels[i];
      const int32_t ready =
          c1 == h0 ? level.height : RoundDownToGroup(RowsFinishedBefore(level, c1));
      for (int32_t row = level.consumed; row < ready; row += kGroupRows) {
        groups.push_back({i, row, std::min(kGroupRows, level.height - row)});
      }
      level.consumed = ready;
    }
  }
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
