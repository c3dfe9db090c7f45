// The texel moves (bc1_kernels.h, texelMoves) against the plain definition: the four
// cheapest moves of one texel by one weight, alone and in pairs, each weight set
// judged with every combination of -1, 0, +1 steps of the six endpoint channels by
// its error summed texel by texel; every kernel gives the scalar one's answer; and
// the fit asks them where its descent stalls and keeps what they find.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "dxt/bc1_fit.h"
#include "dxt/bc1_kernels.h"
#include "tests/dxt/bc1_random_endpoints.h"
#include "tests/dxt/bc1_test_blocks.h"

namespace {

int Channel(const Bc1Texels& t, int c, int i) {
  return c == 0 ? t.r[i] : (c == 1 ? t.g[i] : t.b[i]);
}

// Error of endpoints e with texel i at weight w[i] (four-colour mode).
int FixedWeightError(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16]) {
  int err = 0;
  for (int i = 0; i < t.count; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int a8 = Bc1Expand(e.c0[c], kBc1ChannelBits[c]);
      const int b8 = Bc1Expand(e.c1[c], kBc1ChannelBits[c]);
      const int d = (w[i] * a8 + (3 - w[i]) * b8) / 3 - Channel(t, c, i);
      err += d * d;
    }
  }
  return err;
}

// The lowest fixed-weight error of the definition, INT_MAX where no move exists.
int Definition(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16]) {
  std::vector<std::pair<int, int>> moves;  // (cost at e, slot)
  for (int i = 0; i < t.count; ++i) {
    for (int up = 0; up < 2; ++up) {
      int16_t moved[16];
      std::copy(w, w + 16, moved);
      moved[i] = static_cast<int16_t>(w[i] + (up ? 1 : -1));
      if (moved[i] < 0 || moved[i] > 3) continue;
      moves.push_back({FixedWeightError(t, e, moved) - FixedWeightError(t, e, w), 2 * i + up});
    }
  }
  std::sort(moves.begin(), moves.end());
  if (moves.size() > 4) moves.resize(4);
  std::vector<std::vector<int>> sets;
  for (size_t m = 0; m < moves.size(); ++m) sets.push_back({moves[m].second});
  for (size_t m = 0; m < moves.size(); ++m) {
    for (size_t u = m + 1; u < moves.size(); ++u) {
      if (moves[m].second / 2 != moves[u].second / 2)
        sets.push_back({moves[m].second, moves[u].second});
    }
  }
  int best = INT_MAX;
  for (const std::vector<int>& set : sets) {
    int16_t moved[16];
    std::copy(w, w + 16, moved);
    for (int s : set) moved[s / 2] = static_cast<int16_t>(w[s / 2] + (s % 2 ? 1 : -1));
    for (int k = 0; k < 729; ++k) {
      Bc1Endpoints n = e;
      bool inside = true;
      for (int c = 0, code = k; c < 3; ++c, code /= 9) {
        n.c0[c] += code % 9 / 3 - 1;
        n.c1[c] += code % 3 - 1;
        inside = inside && n.c0[c] >= 0 && n.c1[c] >= 0 && n.c0[c] <= kBc1ChannelMax[c] &&
                 n.c1[c] <= kBc1ChannelMax[c];
      }
      if (inside) best = std::min(best, FixedWeightError(t, n, moved));
    }
  }
  return best;
}

TEST(Bc1TexelMoves, FindTheBestOfTheirCandidatesInEveryKernel) {
  std::mt19937 rng(47);
  const Bc1Kernels& scalar = Bc1KernelsFor(Bc1Kernel::kScalar);
  int found = 0;
  for (int n = 0; n < 500; ++n) {
    uint8_t rgba[64];
    MixedBc1TestBlock(rng, n, rgba);
    Bc1Texels t;
    // Partial blocks, down to one texel, where fewer than four moves exist.
    const uint32_t mask = n % 4 == 3 ? (n % 8 == 3 ? 1u : (rng() & 0xFFFF) | 1) : 0xFFFF;
    GatherBc1Texels(rgba, mask, &t);
    const Bc1Endpoints e = RandomBc1Endpoints(rng, n % 5 == 0);
    alignas(16) int16_t w[16];
    const int own = scalar.error(t, e, Bc1Mode::kFour, w);
    const int want = Definition(t, e, w);
    // Bounds: none to speak of (the lowest candidate is the answer), and the block's
    // own error (the answer only where a candidate beats it).
    for (const int bound : {INT_MAX - 1, own}) {
      SCOPED_TRACE(testing::Message() << "block " << n << " bound " << bound);
      const Bc1Endpoints untouched = {{-7, -7, -7}, {-7, -7, -7}};
      Bc1Endpoints out = untouched;
      const int got = scalar.texelMoves(t, e, w, bound, &out);
      if (want < bound) {
        ASSERT_EQ(got, want);
        int16_t dummy[16];
        // The endpoints found are within one step of e and, with the weights chosen
        // anew, no worse than the error returned.
        for (int c = 0; c < 3; ++c) {
          EXPECT_LE(std::abs(out.c0[c] - e.c0[c]), 1);
          EXPECT_LE(std::abs(out.c1[c] - e.c1[c]), 1);
        }
        EXPECT_LE(scalar.error(t, out, Bc1Mode::kFour, dummy), got);
        found += bound == own;
      } else {
        ASSERT_EQ(got, bound);
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
      }
      for (Bc1Kernel kind : {Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
        if (!Bc1KernelAvailable(kind)) continue;
        Bc1Endpoints other = untouched;
        ASSERT_EQ(Bc1KernelsFor(kind).texelMoves(t, e, w, bound, &other), got)
            << "kernel " << static_cast<int>(kind);
        EXPECT_EQ(std::memcmp(&other, &out, sizeof out), 0) << "kernel " << static_cast<int>(kind);
      }
    }
  }
  // Random endpoints leave room: some candidates must beat the block's own error.
  EXPECT_GT(found, 50);
}

// The fit's calls, recorded by a kernel table whose texelMoves is the scalar one
// behind a recorder that also checks what the fit passes.
struct Call {
  int bound;
  int found;
  bool weightsOfEnds;  // w are the nearest-entry weights of e, and bound their error
};
std::vector<Call>* recorded = nullptr;

int RecordingMoves(const Bc1Texels& t, const Bc1Endpoints& e, const int16_t w[16], int bound,
                   Bc1Endpoints* out) {
  const Bc1Kernels& scalar = Bc1KernelsFor(Bc1Kernel::kScalar);
  alignas(16) int16_t nearest[16];
  const int own = scalar.error(t, e, Bc1Mode::kFour, nearest);
  const int found = scalar.texelMoves(t, e, w, bound, out);
  recorded->push_back({bound, found, own == bound && std::equal(w, w + 16, nearest)});
  return found;
}

TEST(Bc1TexelMoves, TheFitTriesThemWhereTheDescentStallsAndKeepsWhatTheyFind) {
  // Gradients with noise, from near-flat to steep, so that descents stall at errors
  // below and above the gate.
  std::mt19937 rng(9);
  Bc1Kernels kernels = Bc1KernelsFor(Bc1Kernel::kScalar);
  kernels.texelMoves = RecordingMoves;
  std::vector<Call> calls;
  recorded = &calls;
  int blocks = 0, wins = 0;
  for (int n = 0; n < 600; ++n) {
    uint8_t rgba[64];
    NoisyGradientBc1TestBlock(rng, 40, 60, rgba);
    Bc1Texels t;
    GatherBc1Texels(rgba, 0xFFFF, &t);
    const Bc1Texels* one[1] = {&t};
    Bc1Fit fit;
    const size_t before = calls.size();
    FitBc1Blocks(one, 1, kernels, &fit);
    SCOPED_TRACE(testing::Message() << "block " << n);
    // At most once a block, at the gate or above, from the stalled endpoints' own
    // weights; whatever later stages do, the block ends no worse than the answer.
    ASSERT_LE(calls.size(), before + 1);
    if (calls.size() == before) continue;
    const Call& call = calls.back();
    EXPECT_GE(call.bound, kBc1TexelMovesMinError);
    EXPECT_TRUE(call.weightsOfEnds);
    EXPECT_LE(fit.error, call.found);
    ++blocks;
    wins += call.found < call.bound;
  }
  recorded = nullptr;
  if (kBc1TexelMovesMinError == INT_MAX) {
    // Switched off: the fit never calls them.
    EXPECT_EQ(blocks, 0);
  } else {
    EXPECT_GT(blocks, 20);
    EXPECT_GT(wins, 3);
  }
}

}  // namespace
