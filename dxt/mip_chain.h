// The mip chain: level sizes and the triangle-filtered reduction of every level
// from level 0.
//
// Level i + 1 of a w x h level is (w + 1) / 2 x (h + 1) / 2; the chain ends with
// the first 1 x 1 level, so it has 1 + ceil(log2(max(w, h))) levels.
//
// ReduceMipLevels reads level 0 through the pitch and computes levels
// 1..lastLevel, each axis with the filter of mip_axis.h, all three colour
// channels alike: the leading levels that halve both sides exactly in one pass
// through the sum pyramid of mip_pyramid.h, the others together in one pass of
// the row and then column filters of mip_filters.h, both on the band pipeline of
// mip_bands.h. Each result is the exact weighted mean rounded
// once, halves upward; only where the exact sums could pass 2^63 (the deepest
// levels of sources of about 10^8 pixels) the row-filtered values are rounded to
// fixed point first, which can move a result that lies within about 1e-7 of a
// half. Results depend neither on the thread count nor on how the work is cut.
// mip_reference.h computes the same levels the plain way.
#pragma once

#include <cstdint>
#include <vector>

namespace mipchain {
struct MipKernels;
}

struct MipLevelSize {
  int32_t width;
  int32_t height;
};

// w, h >= 1.
int MipLevelCount(int32_t width, int32_t height);
std::vector<MipLevelSize> MipLevelSizes(int32_t width, int32_t height);

struct MipSource {
  const uint8_t* pixels;  // bytes 0, 1, 2 of each pixel are filtered, others ignored
  int64_t pitch;
  int32_t planes;  // bytes per pixel, 3 or 4
  int32_t width;
  int32_t height;
};

// Receives the finished rows of a level in groups: firstRow is a multiple of 4,
// rowCount is 4 except for the level's last group, rows[i] holds the level's
// width x 3 bytes (channels 0, 1, 2 of each pixel) and stays valid during the
// call. Runs on worker threads, concurrently for different groups; each group of
// each level comes exactly once.
struct MipRowSink {
  void (*consume)(void* context, int level, int32_t firstRow, int32_t rowCount,
                  const uint8_t* const rows[4]);
  void* context;
};

// Work independent of the chain that runs among its tasks: run(context, i, slot)
// once for every i in [0, count), slots as worker_pool.h gives them, all before
// ReduceMipLevels returns. It fills the threads while the chain's first rows are
// still being filtered.
// With rowsPerTask > 0, task i reads the source's first (i + 1) * rowsPerTask
// rows only: under a rowsWait it runs once those rows are in, beside the step
// that reads them.
struct MipSideWork {
  void (*run)(void* context, int64_t index, int slot) = nullptr;
  void* context = nullptr;
  int64_t count = 0;
  int32_t rowsPerTask = 0;
};

// For a source still being filled from the top: wait(context, rows) blocks
// until its first rows rows may be read. The chain calls it on the calling
// thread before it reads any of them, each time with more rows, and with all
// of them before it returns.
struct MipRowsWait {
  void (*wait)(void* context, int32_t rows) = nullptr;
  void* context = nullptr;
  void Wait(int32_t rows) const {
    if (wait) wait(context, rows);
  }
};

struct MipChainOptions {
  int threads = 1;
  int32_t bandRows = 0;  // source rows read at a time; 0: as many as fit a few megabytes
  // 0: exact wherever the sums fit in 64 bits; n > 0: every level through fixed
  // point with at most n fraction bits (for tests of the large-source path).
  int fixedPointBits = 0;
  // false: no level from the pyramid of mip_pyramid.h (for tests comparing the ways).
  bool pyramid = true;
  // The inner loops (mip_kernels.h); null: the fastest the processor runs.
  const mipchain::MipKernels* kernels = nullptr;
  MipSideWork side;
  MipRowsWait rowsWait;
};

// Computes levels 1..lastLevel (lastLevel < MipLevelCount). Allocation failures
// end the process (see working_memory.h).
void ReduceMipLevels(const MipSource& source, int lastLevel, const MipRowSink& sink,
                     const MipChainOptions& options);
