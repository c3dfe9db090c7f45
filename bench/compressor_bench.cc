// The texture compressor's speed: the mip chain of a 4096 x 4096 tile beside its
// level 1 alone, and whole CompressTexture calls on 2048 x 2048 tiles in both
// formats, on one thread and on all. Pictures are mosaics of the photographs of
// bench/get_photos.sh when they are there, else a synthetic photo-like picture.
//
//   cmake -S . -B build-bench -DPICTILER_BENCH=ON && cmake --build build-bench --target
//   compressor_bench && build-bench/compressor_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "dxt/mip_chain.h"
#include "support/photo_set.h"
#include "support/tiler_settings.h"
#include "support/worker_pool.h"
#include "tiles/compressor.h"

namespace {

int64_t CountPiece(int64_t count, const void*, void* user) {
  *static_cast<int64_t*>(user) += count;
  return count;
}

struct Picture {
  int32_t side;
  std::vector<uint8_t> rgb;  // side x side x 3
};

// Smooth shading, edges and grain, roughly like a photograph to the filters.
Picture SyntheticPicture(int32_t side) {
  Picture p{side, std::vector<uint8_t>(static_cast<size_t>(side) * side * 3)};
  std::mt19937 random(1);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const double u = static_cast<double>(x) / side, v = static_cast<double>(y) / side;
      const double shade = 0.5 + 0.4 * std::sin(6 * u + 3 * v) * std::cos(5 * v);
      const bool edge = ((x / 97) + (y / 61)) % 3 == 0;
      const int grain = static_cast<int>(random() % 17) - 8;
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * side + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const double base = 255 * shade * (0.6 + 0.2 * c) + (edge ? 40 : 0);
        px[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(base) + grain, 0, 255));
      }
    }
  }
  return p;
}

// The photographs side by side, row after row, until the square is full.
Picture PhotoMosaic(int32_t side, const std::vector<PhotoBlocks>& photos) {
  Picture p{side, std::vector<uint8_t>(static_cast<size_t>(side) * side * 3)};
  size_t next = 0;
  for (int32_t y0 = 0; y0 < side;) {
    int32_t row_height = side - y0;
    for (int32_t x0 = 0; x0 < side;) {
      const PhotoBlocks& photo = photos[next++ % photos.size()];
      const int32_t w = std::min(photo.width, side - x0);
      const int32_t h = std::min(photo.height, side - y0);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* texel =
              &photo.blocks[(static_cast<size_t>(y / 4) * (photo.width / 4) + x / 4) * 64 +
                            ((y % 4) * 4 + x % 4) * 4];
          memcpy(&p.rgb[(static_cast<size_t>(y0 + y) * side + x0 + x) * 3], texel, 3);
        }
      }
      row_height = std::min(row_height, h);
      x0 += w;
    }
    y0 += row_height;
  }
  return p;
}

const Picture& PictureOfSide(int32_t side) {
  static std::map<int32_t, Picture> pictures;
  auto it = pictures.find(side);
  if (it == pictures.end()) {
    const std::vector<PhotoBlocks> photos = LoadPhotoBlocks(BenchPhotoDir(), 0);
    it = pictures.emplace(side, photos.empty() ? SyntheticPicture(side) : PhotoMosaic(side, photos))
             .first;
  }
  return it->second;
}

int ThreadsOf(int64_t arg) {
  return arg > 0 ? static_cast<int>(arg) : AvailableCpus();
}

struct LevelStore {
  std::vector<MipLevelSize> sizes;
  std::vector<std::vector<uint8_t>> levels;
};

void StoreRows(void* context, int level, int32_t first_row, int32_t row_count,
               const uint8_t* const rows[4]) {
  LevelStore& store = *static_cast<LevelStore*>(context);
  const size_t row_bytes = static_cast<size_t>(store.sizes[level].width) * 3;
  for (int32_t i = 0; i < row_count; ++i) {
    memcpy(store.levels[level].data() + (first_row + i) * row_bytes, rows[i], row_bytes);
  }
}

// Arguments: last level (0: the whole chain), threads (0: all), way (1: as a call
// runs, the sum pyramid for a tile like this; 0: the row and column filters alone,
// which non-power-of-two tiles take for most of their levels).
void BM_MipChain4096(benchmark::State& state) {
  const Picture& picture = PictureOfSide(4096);
  LevelStore store;
  store.sizes = MipLevelSizes(4096, 4096);
  store.levels.resize(store.sizes.size());
  for (size_t i = 1; i < store.sizes.size(); ++i) {
    store.levels[i].resize(static_cast<size_t>(store.sizes[i].width) * store.sizes[i].height * 3);
  }
  const int last = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                      : static_cast<int>(store.sizes.size()) - 1;
  MipChainOptions options;
  options.threads = ThreadsOf(state.range(1));
  options.pyramid = state.range(2) != 0;
  const MipSource source{picture.rgb.data(), 4096 * 3, 3, 4096, 4096};
  for (auto _ : state) {
    ReduceMipLevels(source, last, MipRowSink{StoreRows, &store}, options);
    benchmark::DoNotOptimize(store.levels[1].data());
  }
  state.SetItemsProcessed(state.iterations() * 4096 * 4096);
  state.counters["threads"] = options.threads;
}
BENCHMARK(BM_MipChain4096)
    ->ArgNames({"last_level", "threads", "pyramid"})
    ->Args({1, 1, 1})
    ->Args({0, 1, 1})
    ->Args({1, 1, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 1})
    ->Args({0, 4, 1})
    ->Args({0, 8, 1})
    ->Args({0, 0, 1})
    ->Args({0, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: texture format, threads (0: all). A 2048 x 2048 tile inside a picture
// twice as wide, read through the picture's pitch as the tile loop does.
void BM_CompressTexture2048(benchmark::State& state) {
  const Picture& picture = PictureOfSide(4096);
  const int threads = ThreadsOf(state.range(1));
  SetCompressorThreads(threads);
  int64_t delivered = 0;
  const CompressorSettings settings = TilerSettings(static_cast<int32_t>(state.range(0)), nullptr);
  const uint8_t* tile = picture.rgb.data() + (1024 * 4096 + 1024) * 3;
  for (auto _ : state) {
    const int32_t result = CompressTextureFrom(tile, 2048, 2048, 4096 * 3, &settings, 3, nullptr,
                                               nullptr, CompressorSink{CountPiece, &delivered}, 0);
    benchmark::DoNotOptimize(result);
  }
  SetCompressorThreads(0);
  state.SetItemsProcessed(state.iterations() * 2048 * 2048);
  state.SetBytesProcessed(state.iterations() * 2048 * 2048 * 3);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_CompressTexture2048)
    ->ArgNames({"format", "threads"})
    ->Args({8, 1})
    ->Args({8, 4})
    ->Args({8, 0})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
