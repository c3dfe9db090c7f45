#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "dxt/compressor_checks.h"
#include "dxt/dds_header.h"
#include "dxt/level_encode.h"
#include "dxt/mip_chain.h"
#include "dxt/working_memory.h"
#include "support/worker_pool.h"
#include "tiles/compressor.h"

namespace {

// Below this many level-0 pixels a call runs on its own thread only: waking the
// pool would cost more than it saves.
constexpr int64_t kParallelPixels = 128 * 128;
// Level-0 pixels per task when level 0 is copied or encoded.
constexpr int64_t kLevelZeroTaskPixels = 8192;

std::atomic<int> configuredThreads{0};  // 0: AvailableCpus()

int CompressorThreads() {
  const int n = configuredThreads.load(std::memory_order_relaxed);
  return n > 0 ? n : AvailableCpus();
}

struct Call {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int64_t pitch;
  int32_t planes;
  bool dxt1;
  bool swap;
  CompressorSink sink;
  int threads;
  int skippedLevels;  // levels 0 .. skippedLevels - 1 are delivered uncomputed
  CompressorRowsWait rowsWait;

  // Blocks until the first rows rows of the input may be read.
  void WaitForRows(int32_t rows) const {
    if (rowsWait.wait) rowsWait.wait(rows, rowsWait.user);
  }
  static void WaitForRowsOf(void* call, int32_t rows) {
    static_cast<const Call*>(call)->WaitForRows(rows);
  }
};

int64_t LevelBytes(const Call& call, int32_t width, int32_t height) {
  if (call.dxt1) return BlockRowBytes(width) * ((static_cast<int64_t>(height) + 3) / 4);
  return static_cast<int64_t>(width) * height * 3;
}

void Deliver(const Call& call, int64_t count, const void* bytes) {
  call.sink.write(count, bytes, call.sink.user);
}

// Delivers count bytes nobody computed from fresh address space that is never
// written: it costs no memory and no page faults unless the receiver reads it
// (and then reads zeros). Without address space the process ends as for any
// working image.
void DeliverUncomputed(const Call& call, int64_t count) {
  const size_t bytes = static_cast<size_t>(count);
  void* block = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) ExitOutOfMemory();
  Deliver(call, count, block);
  munmap(block, bytes);
}

LevelRows SourceRows(const Call& call, int32_t firstRow) {
  LevelRows rows{};
  rows.rowCount = std::min<int32_t>(4, call.height - firstRow);
  rows.width = call.width;
  rows.pixelStride = call.planes;
  rows.swap = call.swap;
  for (int32_t i = 0; i < rows.rowCount; ++i) {
    rows.rows[i] = call.pixels + (firstRow + i) * call.pitch;
  }
  return rows;
}

// Level 0 is encoded straight from the caller's pixels, in groups of four rows,
// task by task.
struct LevelZero {
  const Call* call;
  WorkingArray<uint8_t> out;
  int64_t groups;
  int64_t groupsPerTask;

  explicit LevelZero(const Call& c)
      : call(&c),
        out(static_cast<size_t>(LevelBytes(c, c.width, c.height))),
        groups((c.height + 3) / 4),
        groupsPerTask(std::max<int64_t>(1, kLevelZeroTaskPixels / (4 * int64_t{c.width}))) {}

  int64_t Tasks() const { return (groups + groupsPerTask - 1) / groupsPerTask; }
  int32_t RowsPerTask() const { return static_cast<int32_t>(4 * groupsPerTask); }

  void Run(int64_t task) const {
    const int64_t end = std::min(groups, (task + 1) * groupsPerTask);
    for (int64_t g = task * groupsPerTask; g < end; ++g) {
      const LevelRows rows = SourceRows(*call, static_cast<int32_t>(4 * g));
      if (call->dxt1) {
        EncodeBlockRow(rows, out.data() + g * BlockRowBytes(call->width));
      } else {
        CopyWorkingRows(rows, out.data() + 4 * g * 3 * int64_t{call->width});
      }
    }
  }

  static void RunTask(void* context, int64_t task, int) {
    static_cast<const LevelZero*>(context)->Run(task);
  }
};

void DeliverLevelZero(const Call& call) {
  if (call.skippedLevels > 0) {
    DeliverUncomputed(call, LevelBytes(call, call.width, call.height));
    return;
  }
  call.WaitForRows(call.height);
  if (!call.dxt1 && !call.swap && call.planes == 3 && call.pitch == 3 * int64_t{call.width}) {
    Deliver(call, LevelBytes(call, call.width, call.height), call.pixels);
    return;
  }
  LevelZero zero(call);
  ParallelFor(zero.Tasks(), call.threads, &LevelZero::RunTask, &zero);
  Deliver(call, static_cast<int64_t>(zero.out.size()), zero.out.data());
}

struct ChainOutput {
  const Call* call;
  std::vector<MipLevelSize> sizes;
  // index = level; empty for level 0 and for the levels that are not encoded
  std::vector<WorkingArray<uint8_t>> levels;
};

void ConsumeRows(void* context, int level, int32_t firstRow, int32_t rowCount,
                 const uint8_t* const rows[4]) {
  ChainOutput& chain = *static_cast<ChainOutput*>(context);
  if (level < chain.call->skippedLevels) return;
  LevelRows in{};
  in.rowCount = rowCount;
  in.width = chain.sizes[level].width;
  in.pixelStride = 3;
  in.swap = chain.call->swap;
  for (int32_t i = 0; i < rowCount; ++i) in.rows[i] = rows[i];
  uint8_t* out = chain.levels[level].data();
  if (chain.call->dxt1) {
    EncodeBlockRow(in, out + (firstRow / 4) * BlockRowBytes(in.width));
  } else {
    CopyWorkingRows(in, out + static_cast<int64_t>(firstRow) * in.width * 3);
  }
}

// zero: level 0, still to be computed (among the chain's tasks) and delivered
// first; null when it has gone out already.
void DeliverSmallerLevels(const Call& call, LevelZero* zero) {
  ChainOutput chain;
  chain.call = &call;
  chain.sizes = MipLevelSizes(call.width, call.height);
  const int lastLevel = static_cast<int>(chain.sizes.size()) - 1;
  if (lastLevel < 1) return;
  chain.levels.resize(chain.sizes.size());
  for (int level = std::max(1, call.skippedLevels); level <= lastLevel; ++level) {
    const MipLevelSize size = chain.sizes[level];
    chain.levels[level] =
        WorkingArray<uint8_t>(static_cast<size_t>(LevelBytes(call, size.width, size.height)));
  }
  // The chain filters every level from level 0 alone, so the skipped levels cost
  // their filtering (when a later level is wanted) but not their encoding.
  if (call.skippedLevels <= lastLevel) {
    const MipSource source{call.pixels, call.pitch, call.planes, call.width, call.height};
    MipChainOptions options;
    options.threads = call.threads;
    if (zero) {
      options.side = MipSideWork{&LevelZero::RunTask, zero, zero->Tasks(), zero->RowsPerTask()};
    }
    if (call.rowsWait.wait) {
      options.rowsWait = MipRowsWait{&Call::WaitForRowsOf, const_cast<Call*>(&call)};
    }
    ReduceMipLevels(source, lastLevel, MipRowSink{ConsumeRows, &chain}, options);
  }
  if (zero) {
    Deliver(call, static_cast<int64_t>(zero->out.size()), zero->out.data());
    zero->out.Release();
  }
  for (int level = 1; level <= lastLevel; ++level) {
    if (level < call.skippedLevels) {
      const MipLevelSize size = chain.sizes[level];
      DeliverUncomputed(call, LevelBytes(call, size.width, size.height));
      continue;
    }
    Deliver(call, static_cast<int64_t>(chain.levels[level].size()), chain.levels[level].data());
    chain.levels[level].Release();
  }
}

int32_t Compress(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                 const CompressorSettings* callerSettings, int32_t planes,
                 CompressorLevelFunction level_function, const void* region, CompressorSink sink,
                 int skippedLevels, CompressorRowsWait rowsWait) {
  CompressorSettings settings;
  const CompressorSettings* checked = nullptr;
  if (callerSettings) {
    memcpy(&settings, callerSettings, sizeof settings);
    checked = &settings;
  }
  const int32_t result =
      CheckCompressorCall(pixels, width, height, pitch, checked, planes, level_function, region);
  if (result != 0) return result;
  if (!sink.write) return -4;

  Call call;
  call.pixels = pixels;
  call.width = width;
  call.height = height;
  call.pitch = pitch;
  call.planes = planes;
  call.dxt1 = settings.texture_format == kTextureFormatDxt1;
  call.swap = settings.b_swap_rgb != 0;
  call.sink = sink;
  call.threads = static_cast<int64_t>(width) * height >= kParallelPixels ? CompressorThreads() : 1;
  call.skippedLevels = std::max(skippedLevels, 0);
  call.rowsWait = rowsWait;

  uint8_t header[kDdsHeaderBytes];
  BuildDdsHeader(settings.texture_format, width, height, MipLevelCount(width, height), header);
  Deliver(call, kDdsMagicBytes, "DDS ");
  Deliver(call, kDdsHeaderBytes, header);
  // A DXT1 level 0 is encoded while the chain starts filtering; the level copy
  // of the other format (much larger, and quick) goes out before the chain.
  if (call.dxt1 && call.skippedLevels == 0 && MipLevelCount(width, height) > 1) {
    LevelZero zero(call);
    DeliverSmallerLevels(call, &zero);
  } else {
    DeliverLevelZero(call);
    DeliverSmallerLevels(call, nullptr);
  }
  return 0;
}

}  // namespace

int32_t CompressTextureFrom(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                            const CompressorSettings* settings, int32_t planes,
                            CompressorLevelFunction level_function, const void* region,
                            CompressorSink sink, int32_t firstComputedLevel) {
  return CompressTextureFromRows(pixels, width, height, pitch, settings, planes, level_function,
                                 region, sink, firstComputedLevel, CompressorRowsWait{});
}

int32_t CompressTextureFromRows(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                                const CompressorSettings* settings, int32_t planes,
                                CompressorLevelFunction level_function, const void* region,
                                CompressorSink sink, int32_t firstComputedLevel,
                                CompressorRowsWait rowsWait) {
  try {
    return Compress(pixels, width, height, pitch, settings, planes, level_function, region, sink,
                    firstComputedLevel, rowsWait);
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  }
}

void SetCompressorThreads(int n) {
  configuredThreads.store(n > 0 ? n : 0);
}
