// Blocks of one colour must come out with the least error 5:6:5 endpoints allow.
#include "dxt/bc1_single_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <random>

#include "dxt/bc1_encoder.h"
#include "tests/dxt/bc1_test_decoder.h"

namespace {

int Widen(int q, int bits) {
  return bits == 5 ? (q << 3) | (q >> 2) : (q << 2) | (q >> 4);
}

int EntryOf(int a8, int b8, bool four, int k) {
  if (k == 0) return a8;
  if (k == 1) return b8;
  if (k == 2) return four ? (2 * a8 + b8) / 3 : (a8 + b8) / 2;
  return (a8 + 2 * b8) / 3;
}

// With one index shared by every texel the error splits over the channels, and
// swapping the endpoints puts any pair into either order, so the best over all
// endpoint pairs is the sum of per-channel bests over all channel pairs, for each
// mode and palette entry a valid texel may use.
long long BruteForceTexelError(const uint8_t rgb[3]) {
  static const int kBits[3] = {5, 6, 5};
  long long best = LLONG_MAX;
  for (bool four : {true, false}) {
    for (int k = 0; k < (four ? 4 : 3); ++k) {
      long long sum = 0;
      for (int c = 0; c < 3; ++c) {
        const int maxQ = (1 << kBits[c]) - 1;
        int channelBest = INT_MAX;
        for (int a = 0; a <= maxQ; ++a) {
          for (int b = 0; b <= maxQ; ++b) {
            const int d = EntryOf(Widen(a, kBits[c]), Widen(b, kBits[c]), four, k) - rgb[c];
            channelBest = std::min(channelBest, d * d);
          }
        }
        sum += channelBest;
      }
      best = std::min(best, sum);
    }
  }
  return best;
}

struct Encoded {
  uint8_t block[8];
  DecodedBc1 decoded;
  long long error;
};

Encoded EncodeFlat(const uint8_t rgb[3], uint32_t mask = kAllTexels) {
  uint8_t rgba[64];
  for (int i = 0; i < 16; ++i) {
    rgba[4 * i] = rgb[0];
    rgba[4 * i + 1] = rgb[1];
    rgba[4 * i + 2] = rgb[2];
    rgba[4 * i + 3] = 255;
  }
  Encoded e{};
  EncodeBc1Block(rgba, mask, e.block);
  e.decoded = DecodeBc1ForTest(e.block);
  e.error = Bc1BlockErrorForTest(e.block, rgba, mask);
  return e;
}

void ExpectValidOpaque(const Encoded& e, uint32_t mask) {
  for (int i = 0; i < 16; ++i) {
    if (mask & (1u << i)) {
      if (!e.decoded.fourColor) {
        EXPECT_NE(e.decoded.index[i], 3) << "texel " << i;
      }
    } else {
      EXPECT_EQ(e.decoded.index[i], 3) << "texel " << i;
    }
  }
}

TEST(Bc1SingleColor, EveryGreyLevelHasTheLeastPossibleError) {
  for (int v = 0; v < 256; ++v) {
    const uint8_t rgb[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v),
                            static_cast<uint8_t>(v)};
    const Encoded e = EncodeFlat(rgb);
    ASSERT_EQ(e.error, 16 * BruteForceTexelError(rgb)) << "grey " << v;
    ExpectValidOpaque(e, kAllTexels);
  }
}

TEST(Bc1SingleColor, RandomColoursAndPartialBlocksHaveTheLeastPossibleError) {
  std::mt19937 rng(7);
  for (int n = 0; n < 300; ++n) {
    const uint8_t rgb[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                            static_cast<uint8_t>(rng())};
    const uint32_t mask = n % 3 == 0 ? kAllTexels : (rng() & 0xFFFF) | 1u;
    const Encoded e = EncodeFlat(rgb, mask);
    ASSERT_EQ(e.error, __builtin_popcount(mask) * BruteForceTexelError(rgb))
        << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
    ExpectValidOpaque(e, mask);
  }
}

// Per channel, the least squared error of the interpolated entry over all endpoint
// pairs, and among the pairs that reach it the least error of the entry a decoder
// that rounds the interpolation forms.
std::array<long long, 2> ChannelBest(int v, int bits, bool four) {
  const int maxQ = (1 << bits) - 1;
  long long best = LLONG_MAX, rounded = LLONG_MAX;
  for (int a = 0; a <= maxQ; ++a) {
    for (int b = 0; b <= maxQ; ++b) {
      const int a8 = Widen(a, bits), b8 = Widen(b, bits);
      const long long d = EntryOf(a8, b8, four, 2) - v;
      const long long r = (four ? (2 * a8 + b8 + 1) / 3 : (a8 + b8 + 1) / 2) - v;
      if (d * d < best) rounded = LLONG_MAX;
      if (d * d <= best) rounded = std::min(rounded, r * r);
      best = std::min(best, d * d);
    }
  }
  return {best, rounded};
}

TEST(Bc1SingleColor, TiesGoToThePairARoundingDecoderPutsClosest) {
  // Of the encodings with the least error, the encoder keeps four-colour mode unless
  // three-colour mode is strictly better; within the mode, each channel's pair must be
  // the one whose rounded entry is closest.
  static const int kBits[3] = {5, 6, 5};
  std::mt19937 rng(5);
  for (int n = 0; n < 400; ++n) {
    const uint8_t rgb[3] = {static_cast<uint8_t>(n < 256 ? n : rng()),
                            static_cast<uint8_t>(n < 256 ? n : rng()),
                            static_cast<uint8_t>(n < 256 ? n : rng())};
    long long best[2] = {}, rounded[2] = {};
    for (int m = 0; m < 2; ++m) {
      for (int c = 0; c < 3; ++c) {
        const std::array<long long, 2> b = ChannelBest(rgb[c], kBits[c], m == 0);
        best[m] += b[0];
        rounded[m] += b[1];
      }
    }
    const int mode = best[1] < best[0] ? 1 : 0;
    const Encoded e = EncodeFlat(rgb);
    long long got = 0;
    for (int c = 0; c < 3; ++c) {
      const int a = e.decoded.palette[0][c], b = e.decoded.palette[1][c];
      const int k = e.decoded.index[0];
      int entry = e.decoded.palette[k][c];
      if (k == 2) entry = e.decoded.fourColor ? (2 * a + b + 1) / 3 : (a + b + 1) / 2;
      if (k == 3) entry = (a + 2 * b + 1) / 3;
      got += static_cast<long long>(entry - rgb[c]) * (entry - rgb[c]);
    }
    ASSERT_EQ(e.error, 16 * best[mode]) << "colour " << n;
    EXPECT_EQ(got, rounded[mode]) << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2]);
  }
}

TEST(Bc1SingleColor, ExactColoursUseEqualEndpointsInThreeColourMode) {
  // 565 values that widen exactly: the only error-free encodings have c0 == c1 or use
  // an interpolated entry; equal endpoints must not be written as four-colour mode.
  const uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0},   {255, 0, 0},
                                {0, 255, 0},     {0, 0, 255}, {132, 130, 132}};
  for (const auto& rgb : colours) {
    const Encoded e = EncodeFlat(rgb);
    EXPECT_EQ(e.error, 0);
    if (e.decoded.color0 == e.decoded.color1) {
      EXPECT_FALSE(e.decoded.fourColor);
    } else {
      EXPECT_TRUE(e.decoded.fourColor || e.decoded.color0 < e.decoded.color1);
    }
    ExpectValidOpaque(e, kAllTexels);
  }
}

TEST(Bc1SingleColor, PureRedIsFullRedNotBlue) {
  const uint8_t red[3] = {255, 0, 0};
  const Encoded e = EncodeFlat(red);
  EXPECT_EQ(e.decoded.color0, 0xF800);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(e.decoded.texel[i], (std::array<int, 3>{255, 0, 0}));
  }
  EXPECT_EQ(e.decoded.color0 >> 11, 31);
  EXPECT_EQ((e.decoded.color0 >> 5) & 63, 0);
  EXPECT_EQ(e.decoded.color0 & 31, 0);
}

TEST(Bc1MeanColor, EveryCountAndSumGetsTheBestOneEntryPairs) {
  // Against all endpoint pairs of both modes: the returned total (relative to the
  // texels' squares) must be the least there is, and it must be what its own pairs
  // cost, in the mode they are given in.
  static const int kBits[3] = {5, 6, 5};
  std::mt19937 rng(11);
  const auto cost = [](int a8, int b8, bool four, int n, int s) {
    const long long p = four ? (2 * a8 + b8) / 3 : (a8 + b8) / 2;
    const long long q = four ? (2 * a8 + b8 + 1) / 3 : (a8 + b8 + 1) / 2;
    return kBc1MeanTruncWeight * (n * p * p - 2 * p * s) + (n * q * q - 2 * q * s);
  };
  for (int trial = 0; trial < 600; ++trial) {
    const int n = 1 + trial % 16;
    // Sums at the ends of the range and near entry boundaries as well as anywhere.
    int sum[3];
    for (int c = 0; c < 3; ++c) {
      const int pick = static_cast<int>(rng() % 8);
      sum[c] = pick == 0   ? static_cast<int>(rng() % 3) * (trial % 2)
               : pick == 1 ? 255 * n - static_cast<int>(rng() % 3) * (trial % 2)
                           : static_cast<int>(rng() % static_cast<uint32_t>(255 * n + 1));
    }
    long long best[2] = {};
    for (int m = 0; m < 2; ++m) {
      for (int c = 0; c < 3; ++c) {
        long long channel = LLONG_MAX;
        for (int a = 0; a < (1 << kBits[c]); ++a) {
          for (int b = 0; b < (1 << kBits[c]); ++b) {
            channel =
                std::min(channel, cost(Widen(a, kBits[c]), Widen(b, kBits[c]), m == 0, n, sum[c]));
          }
        }
        best[m] += channel;
      }
    }
    const Bc1SingleColorFit fit = FitBc1MeanColor(sum, n);
    const bool three = best[1] < best[0];
    ASSERT_EQ(fit.mode, three ? Bc1Mode::kThree : Bc1Mode::kFour) << "trial " << trial;
    ASSERT_EQ(fit.error, best[three]) << "trial " << trial;
    long long own = 0;
    for (int c = 0; c < 3; ++c) {
      own +=
          cost(Widen(fit.ends.c0[c], kBits[c]), Widen(fit.ends.c1[c], kBits[c]), !three, n, sum[c]);
    }
    EXPECT_EQ(own, fit.error) << "trial " << trial;
  }
}

}  // namespace
