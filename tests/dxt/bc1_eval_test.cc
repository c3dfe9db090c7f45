// The error kernels are interchangeable: each gives the scalar kernel's error and
// indices, so the encoder's output does not depend on the processor.
#include "dxt/bc1_eval.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Bc1Eval, EveryAvailableKernelMatchesTheScalarOne) {
  std::mt19937 rng(17);
  const Bc1Kernel kernels[] = {Bc1Kernel::kSse2, Bc1Kernel::kAvx2};
  int compared = 0;
  for (int n = 0; n < 3000; ++n) {
    uint8_t rgba[64];
    for (int i = 0; i < 64; ++i) {
      // Extremes included: distances up to 3 * 255^2 per texel must stay exact.
      rgba[i] = n % 5 == 0 ? static_cast<uint8_t>((rng() & 1) * 255) : static_cast<uint8_t>(rng());
    }
    const uint32_t mask = n % 4 ? 0xFFFF : rng() & 0xFFFF;
    Bc1Texels t;
    GatherBc1Texels(rgba, mask, &t);
    Bc1Endpoints e;
    for (int c = 0; c < 3; ++c) {
      e.c0[c] = static_cast<int>(rng() % (kBc1ChannelMax[c] + 1));
      e.c1[c] = static_cast<int>(rng() % (kBc1ChannelMax[c] + 1));
    }
    const Bc1Mode mode = n % 2 ? Bc1Mode::kFour : Bc1Mode::kThree;
    uint8_t want[16] = {};
    const int wantErr = EvaluateBc1With(Bc1Kernel::kScalar, t, e, mode, want);
    EXPECT_EQ(EvaluateBc1(t, e, mode, nullptr), wantErr);
    for (Bc1Kernel k : kernels) {
      if (!Bc1KernelAvailable(k)) continue;
      uint8_t got[16] = {};
      ASSERT_EQ(EvaluateBc1With(k, t, e, mode, got), wantErr) << "block " << n;
      for (int i = 0; i < t.count; ++i) ASSERT_EQ(got[i], want[i]) << "block " << n;
      ASSERT_EQ(EvaluateBc1With(k, t, e, mode, nullptr), wantErr);
      ++compared;
    }
    int many = -1;
    EvaluateBc1Many(t, &e, 1, mode, &many);
    EXPECT_EQ(many, wantErr);
  }
  if (compared == 0) GTEST_SKIP() << "no SIMD kernel on this processor";
}

}  // namespace
