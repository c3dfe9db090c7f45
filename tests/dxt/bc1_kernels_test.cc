// The kernel implementations are interchangeable: each gives the scalar one's results,
// and the encoder's bytes are the same whichever runs.
#include "dxt/bc1_kernels.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "dxt/bc1_encoder_paths.h"
#include "tests/dxt/bc1_random_endpoints.h"

namespace {

struct RandomBlock {
  uint8_t rgba[64];
  uint32_t mask;
};

RandomBlock MakeBlock(std::mt19937& rng, int n) {
  RandomBlock b;
  const int base = static_cast<int>(rng() % 200);
  for (int i = 0; i < 64; ++i) {
    switch (n % 4) {
      case 0:  // extremes: distances up to 3 * 255^2 per texel must stay exact
        b.rgba[i] = static_cast<uint8_t>((rng() & 1) * 255);
        break;
      case 1:  // a narrow range, as in smooth photo areas
        b.rgba[i] = static_cast<uint8_t>(base + rng() % 12);
        break;
      default:
        b.rgba[i] = static_cast<uint8_t>(rng());
        break;
    }
  }
  b.mask = n % 3 ? 0xFFFF : rng() & 0xFFFF;
  return b;
}

std::vector<Bc1Kernel> SimdKernels() {
  std::vector<Bc1Kernel> ks;
  for (Bc1Kernel k : {Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
    if (Bc1KernelAvailable(k)) ks.push_back(k);
  }
  return ks;
}

TEST(Bc1Kernels, EveryLoopMatchesTheScalarOne) {
  if (SimdKernels().empty()) GTEST_SKIP() << "no SIMD kernels on this processor";
  const Bc1Kernels& ref = Bc1KernelsFor(Bc1Kernel::kScalar);
  std::mt19937 rng(17);
  for (int n = 0; n < 3000; ++n) {
    const RandomBlock block = MakeBlock(rng, n);
    Bc1Texels t;
    GatherBc1Texels(block.rgba, block.mask, &t);
    Bc1Endpoints e;
    for (int c = 0; c < 3; ++c) {
      e.c0[c] = static_cast<int>(rng() % (kBc1ChannelMax[c] + 1));
      e.c1[c] = static_cast<int>(rng() % (kBc1ChannelMax[c] + 1));
    }
    const Bc1Mode mode = n % 2 ? Bc1Mode::kFour : Bc1Mode::kThree;
    const float axis[3] = {static_cast<float>(rng() % 2001) / 1000.0f - 1.0f,
                           static_cast<float>(rng() % 2001) / 1000.0f - 1.0f, 0.7f};
    alignas(16) int16_t wantW[16], gotW[16], wantP[16], gotP[16];
    const int wantErr = ref.error(t, e, mode, wantW);
    int wantN[12], wantJ[16];
    ref.neighbours(t, e, mode, wantN);
    ref.jointNeighbours(t, e, mode, wantJ);
    int wantS[3], wantM[6], wantWm[5];
    ref.moments(t, wantS, wantM);
    ref.weightMoments(t, wantW, wantWm);
    ref.project(t, axis, 3, wantP);
    const int wantRounded = ref.roundedError(t, e, mode, wantW);
    for (Bc1Kernel kind : SimdKernels()) {
      const Bc1Kernels& k = Bc1KernelsFor(kind);
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kind) << " block " << n);
      ASSERT_EQ(k.error(t, e, mode, gotW), wantErr);
      ASSERT_EQ(0, std::memcmp(gotW, wantW, sizeof gotW));
      ASSERT_EQ(k.error(t, e, mode, nullptr), wantErr);
      int gotN[12];
      k.neighbours(t, e, mode, gotN);
      ASSERT_EQ(0, std::memcmp(gotN, wantN, sizeof gotN));
      alignas(16) int16_t bothW[16];
      int bothN[12];
      ASSERT_EQ(k.errorAndNeighbours(t, e, mode, bothW, bothN), wantErr);
      ASSERT_EQ(0, std::memcmp(bothW, wantW, sizeof bothW));
      ASSERT_EQ(0, std::memcmp(bothN, wantN, sizeof bothN));
      int gotJ[16];
      k.jointNeighbours(t, e, mode, gotJ);
      ASSERT_EQ(0, std::memcmp(gotJ, wantJ, sizeof gotJ));
      int s[3], m[6], wm[5];
      k.moments(t, s, m);
      ASSERT_EQ(0, std::memcmp(s, wantS, sizeof s));
      ASSERT_EQ(0, std::memcmp(m, wantM, sizeof m));
      k.weightMoments(t, wantW, wm);
      ASSERT_EQ(0, std::memcmp(wm, wantWm, sizeof wm));
      k.project(t, axis, 3, gotP);
      ASSERT_EQ(0, std::memcmp(gotP, wantP, sizeof gotP));
      ASSERT_EQ(k.roundedError(t, e, mode, wantW), wantRounded);
    }
  }
}

TEST(Bc1Kernels, WeightsOnTiedEntriesAreTheLowest) {
  // Endpoints one step apart or equal in each channel, so that entries coincide in
  // some channels or in all of them and many texels lie as near to two entries as to
  // one: each kernel's weights are the scalar kernel's (the lowest of the nearest).
  if (SimdKernels().empty()) GTEST_SKIP() << "no SIMD kernels on this processor";
  const Bc1Kernels& ref = Bc1KernelsFor(Bc1Kernel::kScalar);
  std::mt19937 rng(29);
  for (int n = 0; n < 2000; ++n) {
    const RandomBlock block = MakeBlock(rng, n);
    Bc1Texels t;
    GatherBc1Texels(block.rgba, block.mask, &t);
    Bc1Endpoints e;
    for (int c = 0; c < 3; ++c) {
      const int top = kBc1ChannelMax[c];
      e.c0[c] = static_cast<int>(rng() % (top + 1));
      const int apart = n % 5 == 0 ? 0 : static_cast<int>(rng() % 3) - 1;
      e.c1[c] = e.c0[c] + apart < 0 || e.c0[c] + apart > top ? e.c0[c] : e.c0[c] + apart;
    }
    const Bc1Mode mode = n % 2 ? Bc1Mode::kFour : Bc1Mode::kThree;
    alignas(16) int16_t want[16], got[16];
    const int wantErr = ref.error(t, e, mode, want);
    for (Bc1Kernel kind : SimdKernels()) {
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kind) << " block " << n);
      ASSERT_EQ(Bc1KernelsFor(kind).error(t, e, mode, got), wantErr);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
    }
  }
}

TEST(Bc1Kernels, ProjectionsRoundAlike) {
  // A weight changes where a texel's scaled position lies within a rounding of a
  // half: seldom per texel, so many blocks and axes, in both modes' step counts. A
  // kernel whose products and sums round differently (fused multiply-adds, another
  // order) gives other weights somewhere here.
  if (SimdKernels().empty()) GTEST_SKIP() << "no SIMD kernels on this processor";
  const Bc1Kernels& ref = Bc1KernelsFor(Bc1Kernel::kScalar);
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int n = 0; n < 40000; ++n) {
    const RandomBlock block = MakeBlock(rng, n);
    Bc1Texels t;
    GatherBc1Texels(block.rgba, block.mask, &t);
    if (t.count == 0) continue;
    const float axis[3] = {unit(rng), unit(rng), unit(rng)};
    const int steps = n % 2 ? 3 : 2;
    alignas(16) int16_t want[16], got[16];
    ref.project(t, axis, steps, want);
    for (Bc1Kernel kind : SimdKernels()) {
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kind) << " block " << n);
      Bc1KernelsFor(kind).project(t, axis, steps, got);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
    }
  }
}

TEST(Bc1Kernels, JointStepsMoveTheChannelsTheirSlotNames) {
  // Slot by slot, the steps of (red, green, blue) of colour 0 and of colour 1.
  static constexpr int kSteps[16][6] = {
      {-1, 0, 0, -1, 0, 0},  {1, 0, 0, 1, 0, 0}, {-1, 0, 0, 1, 0, 0},   {1, 0, 0, -1, 0, 0},
      {0, -1, 0, 0, -1, 0},  {0, 1, 0, 0, 1, 0}, {0, -1, 0, 0, 1, 0},   {0, 1, 0, 0, -1, 0},
      {0, 0, -1, 0, 0, -1},  {0, 0, 1, 0, 0, 1}, {0, 0, -1, 0, 0, 1},   {0, 0, 1, 0, 0, -1},
      {-1, -1, -1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, {0, 0, 0, -1, -1, -1}, {0, 0, 0, 1, 1, 1},
  };
  std::mt19937 rng(31);
  for (int n = 0; n < 400; ++n) {
    const RandomBlock block = MakeBlock(rng, n);
    Bc1Texels t;
    GatherBc1Texels(block.rgba, block.mask, &t);
    // Every fourth block has its endpoints at the ends of the range.
    const Bc1Endpoints e = RandomBc1Endpoints(rng, n % 4 == 0);
    const Bc1Mode mode = n % 2 ? Bc1Mode::kFour : Bc1Mode::kThree;
    for (Bc1Kernel kind :
         {Bc1Kernel::kScalar, Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
      if (!Bc1KernelAvailable(kind)) continue;
      const Bc1Kernels& k = Bc1KernelsFor(kind);
      int got[16];
      k.jointNeighbours(t, e, mode, got);
      for (int j = 0; j < 16; ++j) {
        Bc1Endpoints moved = e;
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
          moved.c0[c] += kSteps[j][c];
          moved.c1[c] += kSteps[j][3 + c];
          inside = inside && moved.c0[c] >= 0 && moved.c0[c] <= kBc1ChannelMax[c] &&
                   moved.c1[c] >= 0 && moved.c1[c] <= kBc1ChannelMax[c];
        }
        const int want = inside ? k.error(t, moved, mode, nullptr) : INT_MAX;
        ASSERT_EQ(got[j], want) << "kernel " << static_cast<int>(kind) << " block " << n << " slot "
                                << j;
      }
    }
  }
}

TEST(Bc1Kernels, ErrorsOfListsGiveEachCandidatesError) {
  // Lists of every length up to two of the widest kernel's batches and past them, so
  // that full batches, partial ones and the padding of the last are all met; blocks
  // with 0/255 extremes (distances that saturate 16-bit lanes), smooth and partial
  // blocks; endpoints anywhere or at the ends of the range; both modes. Each answer is
  // the scalar error of its own candidate, and nothing is written past the list.
  const Bc1Kernels& ref = Bc1KernelsFor(Bc1Kernel::kScalar);
  std::mt19937 rng(43);
  for (int n = 0; n < 600; ++n) {
    const RandomBlock block = MakeBlock(rng, n);
    Bc1Texels t;
    GatherBc1Texels(block.rgba, block.mask, &t);
    const Bc1Mode mode = n % 2 ? Bc1Mode::kFour : Bc1Mode::kThree;
    const int count = n % 20;
    Bc1Endpoints ends[20];
    for (int i = 0; i < count; ++i) ends[i] = RandomBc1Endpoints(rng, (n / 2 + i) % 3 == 0);
    int want[20];
    for (int i = 0; i < count; ++i) want[i] = ref.error(t, ends[i], mode, nullptr);
    for (Bc1Kernel kind :
         {Bc1Kernel::kScalar, Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
      if (!Bc1KernelAvailable(kind)) continue;
      int got[21];
      for (int& g : got) g = -7;
      Bc1KernelsFor(kind).errorsOf(t, ends, count, mode, got);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(got[i], want[i]) << "kernel " << static_cast<int>(kind) << " block " << n
                                   << " candidate " << i << " of " << count;
      }
      ASSERT_EQ(got[count], -7) << "kernel " << static_cast<int>(kind) << " wrote past " << count;
    }
  }
}

TEST(Bc1Kernels, EncodedBytesDoNotDependOnTheKernel) {
  // Batches are fitted several blocks at a time: each kernel's batch must give the
  // bytes of the scalar kernel's single-block calls.
  if (SimdKernels().empty()) GTEST_SKIP() << "no SIMD kernels on this processor";
  std::mt19937 rng(23);
  const int kBlocks = 3001;
  std::vector<uint8_t> rgba(64 * kBlocks);
  std::vector<uint32_t> masks(kBlocks);
  std::vector<uint8_t> want(8 * kBlocks);
  for (int n = 0; n < kBlocks; ++n) {
    const RandomBlock block = MakeBlock(rng, n);
    std::memcpy(&rgba[64 * n], block.rgba, 64);
    masks[n] = block.mask;
    EncodeBc1BlockWith(Bc1KernelsFor(Bc1Kernel::kScalar), block.rgba, block.mask, &want[8 * n]);
  }
  for (Bc1Kernel kind : SimdKernels()) {
    std::vector<uint8_t> got(8 * kBlocks);
    EncodeBc1BlocksWith(Bc1KernelsFor(kind), rgba.data(), masks.data(), kBlocks, got.data());
    for (int n = 0; n < kBlocks; ++n) {
      uint8_t one[8];
      EncodeBc1BlockWith(Bc1KernelsFor(kind), &rgba[64 * n], masks[n], one);
      ASSERT_EQ(0, std::memcmp(one, &want[8 * n], 8))
          << "kernel " << static_cast<int>(kind) << " block " << n;
      ASSERT_EQ(0, std::memcmp(&got[8 * n], &want[8 * n], 8))
          << "kernel " << static_cast<int>(kind) << " batch, block " << n;
    }
  }
}

}  // namespace
