// The steps of two channels of one colour (bc1_kernels.h, pairSteps): each slot is
// the error of the endpoints its name moves, INT_MAX where they leave the range, and
// every kernel gives the scalar one's errors, also where 16-bit sums saturate.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "dxt/bc1_kernels.h"
#include "tests/dxt/bc1_random_endpoints.h"
#include "tests/dxt/bc1_test_blocks.h"

namespace {

TEST(Bc1PairSteps, EachSlotMovesTheChannelsItNames) {
  // Slot by slot, the steps of (red, green, blue) of colour 0 and of colour 1.
  static constexpr int kSteps[12][6] = {
      {-1, -1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {0, 0, 0, -1, -1, 0}, {0, 0, 0, 1, 1, 0},
      {0, -1, -1, 0, 0, 0}, {0, 1, 1, 0, 0, 0}, {0, 0, 0, 0, -1, -1}, {0, 0, 0, 0, 1, 1},
      {-1, 0, -1, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, {0, 0, 0, -1, 0, -1}, {0, 0, 0, 1, 0, 1},
  };
  std::mt19937 rng(43);
  const Bc1Kernels& scalar = Bc1KernelsFor(Bc1Kernel::kScalar);
  for (int n = 0; n < 600; ++n) {
    uint8_t rgba[64];
    // Smooth blocks, noisy ones, and extremes whose distances saturate 16 bits.
    MixedBc1TestBlock(rng, n, rgba);
    Bc1Texels t;
    GatherBc1Texels(rgba, n % 4 == 3 ? (rng() & 0xFFFF) | 1 : 0xFFFF, &t);
    // Every fifth block has its endpoints at the ends of the range.
    const Bc1Endpoints e = RandomBc1Endpoints(rng, n % 5 == 0);
    const Bc1Mode mode = n % 2 ? Bc1Mode::kFour : Bc1Mode::kThree;
    int want[12];
    scalar.pairSteps(t, e, mode, want);
    for (int j = 0; j < 12; ++j) {
      Bc1Endpoints moved = e;
      bool inside = true;
      for (int c = 0; c < 3; ++c) {
        moved.c0[c] += kSteps[j][c];
        moved.c1[c] += kSteps[j][3 + c];
        inside = inside && moved.c0[c] >= 0 && moved.c0[c] <= kBc1ChannelMax[c] &&
                 moved.c1[c] >= 0 && moved.c1[c] <= kBc1ChannelMax[c];
      }
      ASSERT_EQ(want[j], inside ? scalar.error(t, moved, mode, nullptr) : INT_MAX)
          << "block " << n << " slot " << j;
    }
    for (Bc1Kernel kind : {Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
      if (!Bc1KernelAvailable(kind)) continue;
      int got[12];
      Bc1KernelsFor(kind).pairSteps(t, e, mode, got);
      for (int j = 0; j < 12; ++j) {
        ASSERT_EQ(got[j], want[j])
            << "kernel " << static_cast<int>(kind) << " block " << n << " slot " << j;
      }
    }
  }
}

}  // namespace
