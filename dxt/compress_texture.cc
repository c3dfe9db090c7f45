#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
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

// What the input makes and where it goes: one stream of a call.
struct Output {
  bool dxt1;
  bool swap;
  CompressorSink sink;
  int skippedLevels;  // levels 0 .. skippedLevels - 1 are delivered uncomputed
};

struct Call {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int64_t pitch;
  int32_t planes;
  int threads;
  CompressorRowsWait rowsWait;

  // Blocks until the first rows rows of the input may be read.
  void WaitForRows(int32_t rows) const {
    if (rowsWait.wait) rowsWait.wait(rows, rowsWait.user);
  }
  static void WaitForRowsOf(void* call, int32_t rows) {
    static_cast<const Call*>(call)->WaitForRows(rows);
  }
};

int64_t LevelBytes(const Output& output, int32_t width, int32_t height) {
  if (output.dxt1) return BlockRowBytes(width) * ((static_cast<int64_t>(height) + 3) / 4);
  return static_cast<int64_t>(width) * height * 3;
}

void Deliver(const Output& output, int64_t count, const void* bytes) {
  output.sink.write(count, bytes, output.sink.user);
}

// Delivers count bytes nobody computed from fresh address space that is never
// written: it costs no memory and no page faults unless the receiver reads it
// (and then reads zeros). Without address space the process ends as for any
// working image.
void DeliverUncomputed(const Output& output, int64_t count) {
  const size_t bytes = static_cast<size_t>(count);
  void* block = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) ExitOutOfMemory();
  Deliver(output, count, block);
  munmap(block, bytes);
}

LevelRows SourceRows(const Call& call, bool swap, int32_t firstRow) {
  LevelRows rows{};
  rows.rowCount = std::min<int32_t>(4, call.height - firstRow);
  rows.width = call.width;
  rows.pixelStride = call.planes;
  rows.swap = swap;
  for (int32_t i = 0; i < rows.rowCount; ++i) {
    rows.rows[i] = call.pixels + (firstRow + i) * call.pitch;
  }
  return rows;
}

// Level 0 is encoded straight from the caller's pixels, in groups of four rows,
// task by task.
struct LevelZero {
  const Call* call;
  const Output* output;
  WorkingArray<uint8_t> out;
  int64_t groups;
  int64_t groupsPerTask;

  LevelZero(const Call& c, const Output& o)
      : call(&c),
        output(&o),
        out(static_cast<size_t>(LevelBytes(o, c.width, c.height))),
        groups((c.height + 3) / 4),
        groupsPerTask(std::max<int64_t>(1, kLevelZeroTaskPixels / (4 * int64_t{c.width}))) {}

  int64_t Tasks() const { return (groups + groupsPerTask - 1) / groupsPerTask; }
  int32_t RowsPerTask() const { return static_cast<int32_t>(4 * groupsPerTask); }

  void Run(int64_t task) const {
    const int64_t end = std::min(groups, (task + 1) * groupsPerTask);
    for (int64_t g = task * groupsPerTask; g < end; ++g) {
      const LevelRows rows = SourceRows(*call, output->swap, static_cast<int32_t>(4 * g));
      if (output->dxt1) {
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

void DeliverLevelZero(const Call& call, const Output& output) {
  if (output.skippedLevels > 0) {
    DeliverUncomputed(output, LevelBytes(output, call.width, call.height));
    return;
  }
  call.WaitForRows(call.height);
  if (!output.dxt1 && !output.swap && call.planes == 3 && call.pitch == 3 * int64_t{call.width}) {
    Deliver(output, LevelBytes(output, call.width, call.height), call.pixels);
    return;
  }
  LevelZero zero(call, output);
  ParallelFor(zero.Tasks(), call.threads, &LevelZero::RunTask, &zero);
  Deliver(output, static_cast<int64_t>(zero.out.size()), zero.out.data());
}

// The levels below level 0 of every output of a call, filtered once for all of
// them and encoded for each.
struct ChainOutput {
  const Call* call;
  std::vector<MipLevelSize> sizes;
  const Output* outputs[2];
  int outputCount;
  // [output][level]; empty for level 0 and for the levels that are not encoded
  std::vector<WorkingArray<uint8_t>> levels[2];
};

void ConsumeRows(void* context, int level, int32_t firstRow, int32_t rowCount,
                 const uint8_t* const rows[4]) {
  ChainOutput& chain = *static_cast<ChainOutput*>(context);
  for (int o = 0; o < chain.outputCount; ++o) {
    const Output& output = *chain.outputs[o];
    if (level < output.skippedLevels) continue;
    LevelRows in{};
    in.rowCount = rowCount;
    in.width = chain.sizes[level].width;
    in.pixelStride = 3;
    in.swap = output.swap;
    for (int32_t i = 0; i < rowCount; ++i) in.rows[i] = rows[i];
    uint8_t* out = chain.levels[o][level].data();
    if (output.dxt1) {
      EncodeBlockRow(in, out + (firstRow / 4) * BlockRowBytes(in.width));
    } else {
      CopyWorkingRows(in, out + static_cast<int64_t>(firstRow) * in.width * 3);
    }
  }
}

// Computes every output's levels 1 and below, and zero (a level 0 still to be
// computed, null when none is) among the chain's tasks.
void ComputeSmallerLevels(const Call& call, ChainOutput& chain, LevelZero* zero) {
  chain.sizes = MipLevelSizes(call.width, call.height);
  const int lastLevel = static_cast<int>(chain.sizes.size()) - 1;
  if (lastLevel < 1) return;
  int firstWanted = lastLevel + 1;
  for (int o = 0; o < chain.outputCount; ++o) {
    const Output& output = *chain.outputs[o];
    chain.levels[o].resize(chain.sizes.size());
    for (int level = std::max(1, output.skippedLevels); level <= lastLevel; ++level) {
      const MipLevelSize size = chain.sizes[level];
      chain.levels[o][level] =
          WorkingArray<uint8_t>(static_cast<size_t>(LevelBytes(output, size.width, size.height)));
    }
    firstWanted = std::min(firstWanted, std::max(1, output.skippedLevels));
  }
  // The chain filters every level from level 0 alone, so the skipped levels cost
  // their filtering (when a later level is wanted) but not their encoding.
  if (firstWanted > lastLevel) return;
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

// Delivers output o's levels 1 and below, releasing each as it goes.
void DeliverSmallerLevels(ChainOutput& chain, int o) {
  const Output& output = *chain.outputs[o];
  const int lastLevel = static_cast<int>(chain.sizes.size()) - 1;
  for (int level = 1; level <= lastLevel; ++level) {
    if (level < output.skippedLevels) {
      const MipLevelSize size = chain.sizes[level];
      DeliverUncomputed(output, LevelBytes(output, size.width, size.height));
      continue;
    }
    Deliver(output, static_cast<int64_t>(chain.levels[o][level].size()),
            chain.levels[o][level].data());
    chain.levels[o][level].Release();
  }
}

void DeliverHeader(const Call& call, const Output& output) {
  uint8_t header[kDdsHeaderBytes];
  BuildDdsHeader(output.dxt1 ? kTextureFormatDxt1 : kTextureFormatRgb24, call.width, call.height,
                 MipLevelCount(call.width, call.height), header);
  Deliver(output, kDdsMagicBytes, "DDS ");
  Deliver(output, kDdsHeaderBytes, header);
}

// The streams of outputs, one after the other, each whole before the next, with
// the levels below level 0 filtered once for all; done(o) runs once output o's
// stream is whole. A DXT1 level 0 (the first output's that has one) is encoded
// while the chain starts filtering; any other level 0 (the copy of the other
// format is much larger, and quick) is made as its stream reaches it, the first
// output's before the chain.
template <class Done>
void CompressOutputs(const Call& call, const Output* const outputs[], int outputCount,
                     const Done& done) {
  const bool chained = MipLevelCount(call.width, call.height) > 1;
  int zeroAmongChain = -1;
  for (int o = 0; o < outputCount && zeroAmongChain < 0; ++o) {
    if (chained && outputs[o]->dxt1 && outputs[o]->skippedLevels == 0) zeroAmongChain = o;
  }
  ChainOutput chain;
  chain.call = &call;
  chain.outputCount = outputCount;
  for (int o = 0; o < outputCount; ++o) chain.outputs[o] = outputs[o];

  DeliverHeader(call, *outputs[0]);
  if (zeroAmongChain != 0) DeliverLevelZero(call, *outputs[0]);
  std::optional<LevelZero> zero;
  if (zeroAmongChain >= 0) zero.emplace(call, *outputs[zeroAmongChain]);
  ComputeSmallerLevels(call, chain, zero ? &*zero : nullptr);
  for (int o = 0; o < outputCount; ++o) {
    if (o > 0) {
      DeliverHeader(call, *outputs[o]);
      if (zeroAmongChain != o) DeliverLevelZero(call, *outputs[o]);
    }
    if (zeroAmongChain == o) {
      Deliver(*outputs[o], static_cast<int64_t>(zero->out.size()), zero->out.data());
      zero->out.Release();
    }
    DeliverSmallerLevels(chain, o);
    done(o);
  }
}

// The checks of one stream (nothing read, nothing delivered when negative) and
// the output it makes.
int32_t CheckStream(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                    const CompressorSettings* callerSettings, int32_t planes,
                    CompressorLevelFunction level_function, const void* region, CompressorSink sink,
                    int skippedLevels, Output* output) {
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
  output->dxt1 = settings.texture_format == kTextureFormatDxt1;
  output->swap = settings.b_swap_rgb != 0;
  output->sink = sink;
  output->skippedLevels = std::max(skippedLevels, 0);
  return 0;
}

Call MakeCall(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, int32_t planes,
              CompressorRowsWait rowsWait) {
  Call call;
  call.pixels = pixels;
  call.width = width;
  call.height = height;
  call.pitch = pitch;
  call.planes = planes;
  call.threads = static_cast<int64_t>(width) * height >= kParallelPixels ? CompressorThreads() : 1;
  call.rowsWait = rowsWait;
  return call;
}

int32_t Compress(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                 const CompressorSettings* settings, int32_t planes,
                 CompressorLevelFunction level_function, const void* region, CompressorSink sink,
                 int skippedLevels, CompressorRowsWait rowsWait) {
  Output output;
  const int32_t result = CheckStream(pixels, width, height, pitch, settings, planes, level_function,
                                     region, sink, skippedLevels, &output);
  if (result != 0) return result;
  const Call call = MakeCall(pixels, width, height, pitch, planes, rowsWait);
  const Output* const outputs[1] = {&output};
  CompressOutputs(call, outputs, 1, [](int) {});
  return 0;
}

void ComposePair(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                 int32_t planes, const CompressorStream streams[2], CompressorRowsWait rowsWait,
                 int32_t results[2]) {
  Output output[2];
  const Output* outputs[2];
  int taken[2];
  int outputCount = 0;
  for (int s = 0; s < 2; ++s) {
    results[s] = CheckStream(pixels, width, height, pitch, streams[s].settings, planes, nullptr,
                             nullptr, streams[s].sink, streams[s].firstComputedLevel, &output[s]);
    if (results[s] == 0) {
      taken[outputCount] = s;
      outputs[outputCount++] = &output[s];
    }
  }
  auto done = [&](int s) {
    if (streams[s].done) streams[s].done(results[s], streams[s].doneUser);
  };
  if (outputCount == 0) {
    done(0);
    done(1);
    return;
  }
  // A refused first stream is done before the second's first piece.
  if (taken[0] == 1) done(0);
  const Call call = MakeCall(pixels, width, height, pitch, planes, rowsWait);
  CompressOutputs(call, outputs, outputCount, [&](int o) { done(taken[o]); });
  // A refused second stream is done after the first.
  if (outputCount == 1 && taken[0] == 0) done(1);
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

void CompressTexturePairFromRows(const uint8_t* pixels, int32_t width, int32_t height,
                                 int32_t pitch, int32_t planes, const CompressorStream streams[2],
                                 CompressorRowsWait rowsWait, int32_t results[2]) {
  try {
    ComposePair(pixels, width, height, pitch, planes, streams, rowsWait, results);
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  }
}

void SetCompressorThreads(int n) {
  configuredThreads.store(n > 0 ? n : 0);
}
