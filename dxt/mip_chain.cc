#include "dxt/mip_chain.h"

#include <algorithm>

#include "dxt/mip_axis.h"
#include "dxt/mip_bands.h"
#include "dxt/mip_filters.h"
#include "dxt/mip_pyramid.h"
#include "dxt/working_memory.h"
#include "support/worker_pool.h"

using mipchain::FastestMipKernel;
using mipchain::FilterColumns;
using mipchain::FilterLevel;
using mipchain::FilterSourceRow;
using mipchain::FirstOpenRow;
using mipchain::MipKernelsFor;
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
  int64_t laneBegin;
  int64_t laneEnd;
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

// Side work with no chain to run beside: once the whole source is in.
void RunSideWork(const MipSideWork& side, int threads, const MipRowsWait& rowsWait,
                 int32_t height) {
  rowsWait.Wait(height);
  if (side.count > 0) ParallelFor(side.count, threads, side.run, side.context);
}

// Levels first..lastLevel through the row and column filters, side's tasks in
// the first step.
void FilterLevels(const MipSource& source, int first, int lastLevel, const MipRowSink& sink,
                  const MipChainOptions& options, const mipchain::MipKernels& kernels, int threads,
                  MipSideWork side) {
  const std::vector<MipLevelSize> sizes = MipLevelSizes(source.width, source.height);
  const int32_t w0 = source.width;
  const int32_t h0 = source.height;
  const int levelCount = lastLevel - first + 1;

  std::vector<FilterLevel> levels;
  int64_t totalLanes = 0;
  bool anyPrefix = false;
  for (int i = 0; i < levelCount; ++i) {
    levels.push_back(mipchain::PlanFilterLevel(sizes[first + i].width, sizes[first + i].height, w0,
                                               h0, options.fixedPointBits));
    totalLanes += levels[i].lanes;
    anyPrefix = anyPrefix || levels[i].path.rows == RowFilter::kPrefixSums;
  }
  const int32_t stride = PreparePrefixWindows(levels);

  int32_t bandRows = options.bandRows;
  if (bandRows <= 0) {
    const int64_t byBudget = kBandBudgetBytes / (totalLanes * 8);
    bandRows = static_cast<int32_t>(std::max<int64_t>(byBudget, 2 * threads));
  }
  bandRows = std::min(bandRows, h0);
  const int32_t bandCount = (h0 + bandRows - 1) / bandRows;

  // Step s runs the row filter of band s and the column filter of band s - 1,
  // which finishes the rows whose windows end before that band's end.
  mipchain::BandSchedule schedule;
  schedule.firstLevel = first;
  schedule.bandRows = bandRows;
  schedule.sourceHeight = h0;
  schedule.sizes.assign(sizes.begin() + first, sizes.begin() + lastLevel + 1);
  schedule.finished.assign(bandCount + 1, std::vector<int32_t>(levelCount, 0));
  for (int32_t step = 1; step <= bandCount; ++step) {
    const int32_t c1 = std::min(h0, step * bandRows);
    for (int i = 0; i < levelCount; ++i) {
      schedule.finished[step][i] = FirstOpenRow(levels[i].rows, c1);
    }
  }
  const mipchain::BandRings rings = mipchain::PlaceBandRings(schedule);
  for (int i = 0; i < levelCount; ++i) {
    levels[i].ring = rings.levels[i].rows;
    levels[i].ringRows = rings.levels[i].ringRows;
  }

  const int64_t prefixCells = w0 / stride + 1;
  WorkingArray<PrefixCell> rowPrefix(anyPrefix ? static_cast<size_t>(prefixCells) * threads : 0);
  for (FilterLevel& level : levels) {
    const size_t bandLanes = 2 * static_cast<size_t>(bandRows) * level.lanes;
    const size_t accLanes = static_cast<size_t>(level.accRows) * level.lanes;
    if (level.Narrow()) {
      level.band32 = WorkingArray<uint32_t>(bandLanes);
      level.acc32 = WorkingArray<uint32_t>(accLanes);
    } else {
      level.band64 = WorkingArray<uint64_t>(bandLanes);
      level.acc64 = WorkingArray<uint64_t>(accLanes);
    }
  }

  const int64_t stripTarget = std::max<int64_t>(totalLanes / (4 * threads), 1);
  const int64_t stripLanes =
      std::clamp<int64_t>((stripTarget + kStripLaneUnit - 1) / kStripLaneUnit * kStripLaneUnit,
                          kStripLaneUnit, 24 * kStripLaneUnit);
  std::vector<ColumnStrip> strips;
  for (int i = 0; i < levelCount; ++i) {
    for (int64_t l = 0; l < levels[i].lanes; l += stripLanes) {
      strips.push_back({i, l, std::min(levels[i].lanes, l + stripLanes)});
    }
  }
  const int32_t rowsPerTask =
      static_cast<int32_t>(std::max<int64_t>(1, kRowTaskPixels / std::max<int32_t>(w0, 1)));

  int64_t rowTasks = 0, stripTasks = 0;
  auto tasks = [&](int32_t step) {
    const int32_t r0 = step * bandRows;
    const int32_t r1 = std::min(h0, r0 + bandRows);
    rowTasks = step < bandCount ? (r1 - r0 + rowsPerTask - 1) / rowsPerTask : 0;
    stripTasks = step >= 1 ? static_cast<int64_t>(strips.size()) : 0;
    return rowTasks + stripTasks;
  };
  auto run = [&](int32_t step, int64_t index, int slot) {
    if (index < rowTasks) {
      const int32_t r0 = step * bandRows;
      const int32_t r1 = std::min(h0, r0 + bandRows);
      PrefixCell* prefix =
          anyPrefix ? rowPrefix.data() + static_cast<int64_t>(slot) * prefixCells : nullptr;
      const int32_t firstRow = r0 + static_cast<int32_t>(index) * rowsPerTask;
      const int32_t lastRow = std::min(r1, firstRow + rowsPerTask);
      for (int32_t r = firstRow; r < lastRow; ++r) {
        const int64_t bandRow = (step % 2) * int64_t{bandRows} + (r - r0);
        FilterSourceRow(kernels, source.pixels + r * source.pitch, source.planes, w0, stride,
                        prefix, levels, bandRow);
      }
      return;
    }
    const ColumnStrip& s = strips[index - rowTasks];
    const int32_t c0 = (step - 1) * bandRows;
    const int32_t c1 = std::min(h0, c0 + bandRows);
    FilterColumns(kernels, levels[s.level], ((step - 1) % 2) * int64_t{bandRows}, s.laneBegin,
                  s.laneEnd, c0, c1);
  };
  mipchain::RunBandSteps(schedule, rings, sink, threads, side, options.rowsWait, tasks, run,
                         [](int32_t) {});
}

}  // namespace

void ReduceMipLevels(const MipSource& source, int lastLevel, const MipRowSink& sink,
                     const MipChainOptions& options) {
  const int threads = std::max(options.threads, 1);
  const mipchain::MipKernels& kernels =
      options.kernels ? *options.kernels : MipKernelsFor(FastestMipKernel());
  lastLevel = std::min(lastLevel, MipLevelCount(source.width, source.height) - 1);
  if (lastLevel < 1) {
    RunSideWork(options.side, threads, options.rowsWait, source.height);
    return;
  }
  // The leading levels that halve both sides exactly come from the pyramid, the
  // others from the row and column filters, in a pass of their own.
  MipSideWork side = options.side;
  const int pyramidLevels =
      options.pyramid && options.fixedPointBits <= 0
          ? mipchain::PyramidLevelCount(source.width, source.height, lastLevel)
          : 0;
  if (pyramidLevels > 0) {
    mipchain::ReducePyramidLevels(source, pyramidLevels, sink, kernels, threads, options.bandRows,
                                  side, options.rowsWait);
    side = MipSideWork{};
  }
  if (pyramidLevels < lastLevel) {
    FilterLevels(source, pyramidLevels + 1, lastLevel, sink, options, kernels, threads, side);
  } else {
    RunSideWork(side, threads, options.rowsWait, source.height);
  }
}
