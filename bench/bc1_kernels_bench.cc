// The batched error kernel against one error call per candidate: the line search's
// sixteen endpoint pairs of a block, on every kernel table the processor runs. And the
// descent's searches around one endpoint pair: the single steps with and without the
// pair's own error and weights, and the joint steps.
// Run: build-bench/bc1_kernels_bench (ns per sixteen candidates, per search).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dxt/bc1_kernels.h"

namespace {

constexpr int kCandidates = 16;

struct Work {
  std::vector<Bc1Texels> blocks;
  std::vector<Bc1Endpoints> ends;  // kCandidates per block
};

// Photo-like blocks (a colour ramp with noise) and candidates a few steps around
// endpoints that fit them, as the search meets them.
Work MakeWork() {
  std::mt19937 rng(5);
  Work w;
  const int kBlocks = 256;
  w.blocks.resize(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    uint8_t rgba[64];
    int lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      lo[c] = static_cast<int>(rng() % 160);
      hi[c] = lo[c] + static_cast<int>(rng() % 90);
    }
    for (int i = 0; i < 16; ++i) {
      const int s = static_cast<int>(rng() % 16);
      for (int c = 0; c < 3; ++c) {
        const int v = lo[c] + (hi[c] - lo[c]) * s / 15 + static_cast<int>(rng() % 9) - 4;
        rgba[4 * i + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      rgba[4 * i + 3] = 255;
    }
    GatherBc1Texels(rgba, 0xFFFF, &w.blocks[b]);
    for (int k = 0; k < kCandidates; ++k) {
      Bc1Endpoints e;
      for (int c = 0; c < 3; ++c) {
        const int top = kBc1ChannelMax[c];
        const int a = hi[c] * top / 255 + static_cast<int>(rng() % 9) - 4;
        const int z = lo[c] * top / 255 + static_cast<int>(rng() % 9) - 4;
        e.c0[c] = a < 0 ? 0 : (a > top ? top : a);
        e.c1[c] = z < 0 ? 0 : (z > top ? top : z);
      }
      w.ends.push_back(e);
    }
  }
  return w;
}

const Work& TheWork() {
  static const Work w = MakeWork();
  return w;
}

// The kernel table named by the benchmark's argument; null (the run skipped) where
// the processor does not run it.
const Bc1Kernels* KernelsOf(benchmark::State& state) {
  const Bc1Kernel kind = static_cast<Bc1Kernel>(state.range(0));
  if (!Bc1KernelAvailable(kind)) {
    state.SkipWithError("kernel not available");
    return nullptr;
  }
  return &Bc1KernelsFor(kind);
}

void BM_ErrorsOf(benchmark::State& state) {
  const Bc1Kernels* kernels = KernelsOf(state);
  if (!kernels) return;
  const Bc1Kernels& k = *kernels;
  const Work& w = TheWork();
  const int blocks = static_cast<int>(w.blocks.size());
  int b = 0;
  int errors[kCandidates];
  for (auto _ : state) {
    k.errorsOf(w.blocks[b], &w.ends[kCandidates * b], kCandidates, Bc1Mode::kFour, errors);
    benchmark::DoNotOptimize(errors);
    b = b + 1 == blocks ? 0 : b + 1;
  }
}

void BM_ErrorCalls(benchmark::State& state) {
  const Bc1Kernels* kernels = KernelsOf(state);
  if (!kernels) return;
  const Bc1Kernels& k = *kernels;
  const Work& w = TheWork();
  const int blocks = static_cast<int>(w.blocks.size());
  int b = 0;
  int errors[kCandidates];
  for (auto _ : state) {
    for (int i = 0; i < kCandidates; ++i) {
      errors[i] = k.error(w.blocks[b], w.ends[kCandidates * b + i], Bc1Mode::kFour, nullptr);
    }
    benchmark::DoNotOptimize(errors);
    b = b + 1 == blocks ? 0 : b + 1;
  }
}

// One search per iteration around each block's candidates in turn, in four-colour mode
// as the descent runs it; search(k, texels, endpoints) returns something to keep.
template <typename SearchFn>
void RunSearches(benchmark::State& state, SearchFn search) {
  const Bc1Kernels* kernels = KernelsOf(state);
  if (!kernels) return;
  const Bc1Kernels& k = *kernels;
  const Work& w = TheWork();
  const int count = static_cast<int>(w.ends.size());
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(search(k, w.blocks[i / kCandidates], w.ends[i]));
    i = i + 1 == count ? 0 : i + 1;
  }
}

void BM_Neighbours(benchmark::State& state) {
  RunSearches(state, [](const Bc1Kernels& k, const Bc1Texels& t, const Bc1Endpoints& e) {
    int errors[12];
    k.neighbours(t, e, Bc1Mode::kFour, errors);
    return errors[0] ^ errors[11];
  });
}

void BM_ErrorAndNeighbours(benchmark::State& state) {
  RunSearches(state, [](const Bc1Kernels& k, const Bc1Texels& t, const Bc1Endpoints& e) {
    int errors[12];
    alignas(32) int16_t w[16];
    return k.errorAndNeighbours(t, e, Bc1Mode::kFour, w, errors) ^ errors[11] ^ w[15];
  });
}

void BM_JointNeighbours(benchmark::State& state) {
  RunSearches(state, [](const Bc1Kernels& k, const Bc1Texels& t, const Bc1Endpoints& e) {
    int errors[16];
    k.jointNeighbours(t, e, Bc1Mode::kFour, errors);
    return errors[0] ^ errors[15];
  });
}

// Arguments: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512.
BENCHMARK(BM_ErrorsOf)->DenseRange(0, 3);
BENCHMARK(BM_ErrorCalls)->DenseRange(0, 3);
BENCHMARK(BM_Neighbours)->DenseRange(0, 3);
BENCHMARK(BM_ErrorAndNeighbours)->DenseRange(0, 3);
BENCHMARK(BM_JointNeighbours)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
