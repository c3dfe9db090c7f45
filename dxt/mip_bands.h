// The band pipeline both ways of the mip chain run on (the pyramid of
// mip_pyramid.h and the row and column filters of mip_filters.h).
//
// A way works through level 0 in bands of source rows, one step per band: the
// step's tasks (the way's own) run in parallel, then its serial end. Rows a step
// finishes wait in the level's ring and go to the sink in groups of
// kSinkGroupRows, as tasks of the next step beside its work; one more step
// after the last delivers the rest. The ring keeps every row from the first one
// still being delivered to the last one being written, so it holds, per level,
// the most rows finished by step s, less those already handed out when step s
// starts.
// The side work of MipChainOptions runs among the first step's tasks. Under a
// rows wait each step first waits for the source rows it reads, and side tasks
// run beside the first step by which their rows are in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dxt/mip_chain.h"
#include "dxt/working_memory.h"
#include "support/worker_pool.h"

namespace mipchain {

inline constexpr int32_t kSinkGroupRows = 4;

struct BandSchedule {
  int firstLevel;                              // the sink's number for level index 0
  std::vector<MipLevelSize> sizes;             // per level index
  std::vector<std::vector<int32_t>> finished;  // [step][level index]: rows finished once
                                               // the step has run; the last step's are
                                               // the heights
  int32_t bandRows = 0;                        // source rows step s reads: from s * bandRows
  int32_t sourceHeight = 0;
};

struct BandRing {
  uint8_t* rows;
  int32_t ringRows;
  int64_t rowBytes;  // width x 3
  uint8_t* Row(int32_t r) const { return rows + (r % ringRows) * rowBytes; }
};

struct BandRings {
  WorkingArray<uint8_t> store;
  std::vector<BandRing> levels;  // per level index
};

// The rings the schedule needs, in one store (not cleared).
BandRings PlaceBandRings(const BandSchedule& schedule);

struct SinkGroup {
  int level;  // index
  int32_t firstRow;
  int32_t rowCount;
};

// Hands one group of rows to the sink.
void DeliverGroup(const BandSchedule& schedule, const BandRings& rings, const MipRowSink& sink,
                  const SinkGroup& group);

// The groups that become ready with step `step`; consumed: per level, rows
// handed out so far (updated).
void ReadyGroups(const BandSchedule& schedule, int32_t step, std::vector<int32_t>& consumed,
                 std::vector<SinkGroup>& groups);

// Side tasks whose rows are in once the first rowsIn source rows are.
inline int64_t SideTasksReady(const MipSideWork& side, int32_t rowsIn, int32_t sourceHeight) {
  if (side.rowsPerTask <= 0 || rowsIn >= sourceHeight) return side.count;
  return std::min<int64_t>(side.count, rowsIn / side.rowsPerTask);
}

// Runs the schedule's steps: tasks(step) gives the number of step's tasks,
// run(step, index, slot) runs one, end(step) runs on the calling thread after
// them.
template <class Tasks, class Run, class End>
void RunBandSteps(const BandSchedule& schedule, const BandRings& rings, const MipRowSink& sink,
                  int threads, MipSideWork side, const MipRowsWait& rowsWait, Tasks tasks, Run run,
                  End end) {
  const int32_t steps = static_cast<int32_t>(schedule.finished.size());
  std::vector<int32_t> consumed(schedule.sizes.size(), 0);
  std::vector<SinkGroup> groups;
  int64_t sideDone = 0;
  for (int32_t step = 0; step <= steps; ++step) {
    int64_t sideFirst = sideDone;
    if (rowsWait.wait) {
      const int32_t rowsIn = step < steps
                                 ? std::min(schedule.sourceHeight, (step + 1) * schedule.bandRows)
                                 : schedule.sourceHeight;
      rowsWait.Wait(rowsIn);
      sideDone = SideTasksReady(side, rowsIn, schedule.sourceHeight);
    } else if (step == 0) {
      sideDone = side.count;
    }
    const int64_t work = step < steps ? tasks(step) : 0;
    const int64_t sideTasks = sideDone - sideFirst;
    auto body = [&](int64_t index, int slot) {
      if (index < work) {
        run(step, index, slot);
      } else if (index < work + sideTasks) {
        side.run(side.context, sideFirst + index - work, slot);
      } else {
        DeliverGroup(schedule, rings, sink, groups[index - work - sideTasks]);
      }
    };
    ParallelFor(work + sideTasks + static_cast<int64_t>(groups.size()), threads, body);
    groups.clear();
    if (step == steps) break;
    end(step);
    ReadyGroups(schedule, step, consumed, groups);
  }
}

}  // namespace mipchain
