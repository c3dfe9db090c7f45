/*
 * Sizes and fills the gap between the steps that finish rows and the sink that takes them a step
 * later. A step's finished count is rounded down to whole groups, which fixes both what may be
 * handed out and how many rows a ring must keep. PlaceBandRings and ReadyGroups share that
 * rounding through ReadyRows, so a change to it moves ring sizes and deliveries together.
 */
#include "dxt/mip_bands.h"

#include <algorithm>

namespace mipchain {

namespace {

// Rows of the level handed out once the groups of the step are ready.
int32_t ReadyRows(const BandSchedule& schedule, int32_t step, size_t level) {
  if (step < 0) return 0;
  const int32_t finished = schedule.finished[step][level];
  const int32_t height = schedule.sizes[level].height;
  // The short last group is released only with the level's end: 10 finished rows of 37 give 8, but
  // 10 of 10 give 10.
  return finished == height ? height : finished - finished % kSinkGroupRows;
}

}  // namespace

BandRings PlaceBandRings(const BandSchedule& schedule) {
  BandRings rings;
  int64_t total = 0;
  for (size_t i = 0; i < schedule.sizes.size(); ++i) {
    // During step s + 1 the sink reads the rows ready after step s - 1 onwards
    // while the step finishes rows up to finished[s + 1].
    int32_t most = 1;
    // With 6, 13 and 21 rows finished of 37, step 2 needs 21 - 4 = 17 rows.
    for (int32_t s = 0; s < static_cast<int32_t>(schedule.finished.size()); ++s) {
      most = std::max(most, schedule.finished[s][i] - ReadyRows(schedule, s - 2, i));
    }
    const int64_t rowBytes = int64_t{schedule.sizes[i].width} * 3;
    rings.levels.push_back({nullptr, most, rowBytes});
    total += most * rowBytes;
  }
  rings.store = WorkingArray<uint8_t>(static_cast<size_t>(total));
  int64_t at = 0;
  for (BandRing& ring : rings.levels) {
    ring.rows = rings.store.data() + at;
    at += ring.ringRows * ring.rowBytes;
  }
  return rings;
}

void DeliverGroup(const BandSchedule& schedule, const BandRings& rings, const MipRowSink& sink,
                  const SinkGroup& group) {
  const BandRing& ring = rings.levels[group.level];
  const uint8_t* rows[kSinkGroupRows] = {nullptr, nullptr, nullptr, nullptr};
  for (int32_t i = 0; i < group.rowCount; ++i) rows[i] = ring.Row(group.firstRow + i);
  sink.consume(sink.context, schedule.firstLevel + group.level, group.firstRow, group.rowCount,
               rows);
}

void ReadyGroups(const BandSchedule& schedule, int32_t step, std::vector<int32_t>& consumed,
                 std::vector<SinkGroup>& groups) {
  for (size_t i = 0; i < schedule.sizes.size(); ++i) {
    const int32_t ready = ReadyRows(schedule, step, i);
    const int32_t height = schedule.sizes[i].height;
    for (int32_t row = consumed[i]; row < ready; row += kSinkGroupRows) {
      groups.push_back({static_cast<int>(i), row, std::min(kSinkGroupRows, height - row)});
    }
    consumed[i] = ready;
  }
}

}  // namespace mipchain
