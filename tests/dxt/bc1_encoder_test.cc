// Format rules, fit quality and determinism of the BC1 block encoder, checked with the
// tests' own decoder.
#include "dxt/bc1_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/jpeg_fixture.h"
#include "tests/dxt/bc1_test_decoder.h"

namespace {

using Block = std::array<uint8_t, 64>;

Block Opaque(const std::function<std::array<int, 3>(int)>& texel) {
  Block b{};
  for (int i = 0; i < 16; ++i) {
    const std::array<int, 3> c = texel(i);
    for (int k = 0; k < 3; ++k) b[4 * i + k] = static_cast<uint8_t>(std::clamp(c[k], 0, 255));
    b[4 * i + 3] = 255;
  }
  return b;
}

// A mix of what photographs hold: noise, two-tone edges, gradients, near-flat areas.
std::vector<Block> MixedBlocks(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  auto u = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::vector<Block> blocks;
  for (int n = 0; n < count; ++n) {
    const std::array<int, 3> base = {u(256), u(256), u(256)};
    const std::array<int, 3> other = {u(256), u(256), u(256)};
    switch (n % 4) {
      case 0:
        blocks.push_back(Opaque([&](int) { return std::array<int, 3>{u(256), u(256), u(256)}; }));
        break;
      case 1:
        blocks.push_back(Opaque([&](int) { return u(2) ? base : other; }));
        break;
      case 2:
        blocks.push_back(Opaque([&](int i) {
          const int t = i % 4 + i / 4;
          std::array<int, 3> c;
          for (int k = 0; k < 3; ++k) c[k] = base[k] + (other[k] - base[k]) * t / 6 + u(7) - 3;
          return c;
        }));
        break;
      default:
        blocks.push_back(Opaque([&](int) {
          return std::array<int, 3>{base[0] + u(3), base[1] + u(3), base[2] + u(3)};
        }));
        break;
    }
  }
  return blocks;
}

TEST(Bc1Encoder, BlocksObeyTheModeAndIndexRules) {
  // Four-colour blocks have c0 > c1; in three-colour blocks valid texels never take
  // index 3 (black); texels outside the level always take index 3.
  std::mt19937 rng(11);
  const std::vector<Block> blocks = MixedBlocks(4000, 3);
  int threeColour = 0;
  for (size_t n = 0; n < blocks.size(); ++n) {
    const uint32_t mask = n % 2 ? kAllTexels : (rng() & 0xFFFF);
    uint8_t out[8];
    EncodeBc1Block(blocks[n].data(), mask, out);
    const DecodedBc1 d = DecodeBc1ForTest(out);
    if (!d.fourColor) ++threeColour;
    for (int i = 0; i < 16; ++i) {
      if (mask & (1u << i)) {
        if (!d.fourColor) {
          ASSERT_LT(d.index[i], 3) << "block " << n << " texel " << i;
        }
      } else {
        ASSERT_EQ(d.index[i], 3) << "block " << n << " texel " << i;
      }
    }
  }
  EXPECT_GT(threeColour, 0);  // the rules above were exercised in both modes
}

TEST(Bc1Encoder, ColoursOnOneQuantisedEndpointStayValid) {
  // Texels close enough that the best endpoints quantise to the same 5:6:5 value:
  // four-colour mode cannot say c0 == c1, so the block must not claim it.
  const Block blocks[] = {
      Opaque([](int i) {
        return std::array<int, 3>{8 + i % 2, 8, 8};
      }),
      Opaque([](int i) {
        return std::array<int, 3>{255, 255 - i % 2, 255};
      }),
      Opaque([](int i) {
        return std::array<int, 3>{0, i % 3 == 0, 0};
      }),
  };
  for (const Block& b : blocks) {
    uint8_t out[8];
    EncodeBc1Block(b.data(), kAllTexels, out);
    const DecodedBc1 d = DecodeBc1ForTest(out);
    if (d.color0 == d.color1) {
      EXPECT_FALSE(d.fourColor);
    }
    for (int i = 0; i < 16; ++i) {
      if (!d.fourColor) {
        EXPECT_LT(d.index[i], 3);
      }
    }
    EXPECT_LE(Bc1BlockErrorForTest(out, b.data(), kAllTexels), 16 * 3 * 4);
  }
}

TEST(Bc1Encoder, EmptyMaskGivesAllIndicesThree) {
  const Block b = Opaque([](int i) { return std::array<int, 3>{i * 16, 255 - i * 16, 7}; });
  uint8_t out[8];
  EncodeBc1Block(b.data(), 0, out);
  const DecodedBc1 d = DecodeBc1ForTest(out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.index[i], 3);
}

TEST(Bc1Encoder, PaletteBlocksAreReproducedExactly) {
  // Texels drawn from the palette of random endpoints: an error-free encoding exists,
  // and the fit should find it for nearly all of them.
  std::mt19937 rng(5);
  int exact = 0;
  const int kBlocks = 1000;
  for (int n = 0; n < kBlocks; ++n) {
    uint8_t ref[8];
    uint16_t c0 = static_cast<uint16_t>(rng()), c1 = static_cast<uint16_t>(rng());
    if (c0 == c1) ++c0;
    if (c0 < c1) std::swap(c0, c1);
    ref[0] = static_cast<uint8_t>(c0), ref[1] = static_cast<uint8_t>(c0 >> 8);
    ref[2] = static_cast<uint8_t>(c1), ref[3] = static_cast<uint8_t>(c1 >> 8);
    for (int j = 4; j < 8; ++j) ref[j] = static_cast<uint8_t>(rng());
    const DecodedBc1 d = DecodeBc1ForTest(ref);
    const Block b = Opaque([&](int i) { return d.texel[i]; });
    uint8_t out[8];
    EncodeBc1Block(b.data(), kAllTexels, out);
    if (Bc1BlockErrorForTest(out, b.data(), kAllTexels) == 0) ++exact;
  }
  EXPECT_GE(exact, kBlocks * 95 / 100);
}

double Psnr(long long squaredError, long long samples) {
  if (squaredError == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * samples / static_cast<double>(squaredError));
}

// Blocks of a decoded JPEG of smooth shading with fine texture, the kind of content
// the tiles hold.
std::vector<Block> PhotoBlocks(int* width, int* height) {
  JpegSpec shape;
  shape.width = 128;
  shape.height = 96;
  shape.quality = 88;
  shape.sample = [](int x, int y, int c) {
    const double shade = 128 + 90 * std::sin(x * 0.05 + c) * std::cos(y * 0.04 - c * 0.5);
    const int grain = static_cast<int>((x * 131 + y * 71 + c * 29) * 2654435761u >> 28) - 8;
    return static_cast<uint8_t>(std::clamp(static_cast<int>(shade) + grain, 0, 255));
  };
  const std::vector<uint8_t> rgb = ReferenceDecode(MakeJpeg(shape), width, height);
  std::vector<Block> blocks;
  for (int by = 0; by < *height / 4; ++by) {
    for (int bx = 0; bx < *width / 4; ++bx) {
      blocks.push_back(Opaque([&](int i) {
        const size_t p = (static_cast<size_t>(by * 4 + i / 4) * *width + bx * 4 + i % 4) * 3;
        return std::array<int, 3>{rgb[p], rgb[p + 1], rgb[p + 2]};
      }));
    }
  }
  return blocks;
}

TEST(Bc1Encoder, PhotoLikeContentDecodesAboveThePsnrFloor) {
  int w = 0, h = 0;
  const std::vector<Block> blocks = PhotoBlocks(&w, &h);
  long long err = 0;
  for (const Block& b : blocks) {
    uint8_t out[8];
    EncodeBc1Block(b.data(), kAllTexels, out);
    err += Bc1BlockErrorForTest(out, b.data(), kAllTexels);
  }
  EXPECT_GT(Psnr(err, static_cast<long long>(blocks.size()) * 48), 38.0);
}

// Noisy gradients, noisy two-colour edges and three scattered clusters, where a
// search that stops early leaves error behind.
std::vector<Block> HardBlocks(int count) {
  std::mt19937 rng(1414);
  auto u = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::vector<Block> blocks;
  for (int n = 0; n < count; ++n) {
    std::array<int, 3> c[3];
    for (auto& col : c) col = {u(256), u(256), u(256)};
    const int noise = 2 + u(12);
    Block b{};
    for (int i = 0; i < 16; ++i) {
      for (int k = 0; k < 3; ++k) {
        int v = 0;
        switch (n % 3) {
          case 0:
            v = c[0][k] + (c[1][k] - c[0][k]) * (i % 4 + i / 4) / 6;
            break;
          case 1:
            v = (i % 4) + (i / 4) < 3 + n % 2 ? c[0][k] : c[1][k];
            break;
          default:
            v = c[i % 3][k];
            break;
        }
        b[4 * i + k] = static_cast<uint8_t>(std::clamp(v + u(2 * noise + 1) - noise, 0, 255));
      }
      b[4 * i + 3] = 255;
    }
    blocks.push_back(b);
  }
  return blocks;
}

TEST(Bc1Encoder, HardBlocksAreNeverWorseThanWithOneDescentPass) {
  // Errors of the encoder whose descent took one pass of single-channel steps. The
  // search that replaced it starts from the same place and only takes steps that
  // help, so no block may come out worse; some must come out better.
  static constexpr long long kOnePass[48] = {
      3995, 745,  94163, 2981, 1259, 5027,  1698, 1431, 95358, 9423, 475,  25114,
      3431, 1923, 32413, 9709, 375,  42914, 1284, 1541, 47934, 6063, 1922, 32154,
      2498, 1388, 36965, 1391, 650,  1635,  2899, 696,  13457, 1126, 2862, 12934,
      5417, 329,  8456,  3357, 1636, 84095, 2860, 1626, 31181, 1564, 1209, 27210};
  const std::vector<Block> blocks = HardBlocks(48);
  int better = 0;
  for (size_t n = 0; n < blocks.size(); ++n) {
    uint8_t out[8];
    EncodeBc1Block(blocks[n].data(), kAllTexels, out);
    const long long err = Bc1BlockErrorForTest(out, blocks[n].data(), kAllTexels);
    EXPECT_LE(err, kOnePass[n]) << "block " << n;
    better += err < kOnePass[n];
  }
  EXPECT_GE(better, 8);
}

// Squared error of the block's own indices under a decoder that rounds the
// interpolated entries ((2a + b + 1) / 3, (a + b + 1) / 2).
long long RoundedErrorForTest(const uint8_t block[8], const Block& rgba) {
  DecodedBc1 d = DecodeBc1ForTest(block);
  for (int c = 0; c < 3; ++c) {
    const int a = d.palette[0][c], b = d.palette[1][c];
    d.palette[2][c] = d.fourColor ? (2 * a + b + 1) / 3 : (a + b + 1) / 2;
    if (d.fourColor) d.palette[3][c] = (a + 2 * b + 1) / 3;
  }
  long long err = 0;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) {
      const long long diff = d.palette[d.index[i]][c] - rgba[4 * i + c];
      err += diff * diff;
    }
  }
  return err;
}

// The least 3 x truncating plus rounding error over every encoding that puts all
// texels at one interpolated entry, by brute force over the endpoint pairs: per mode
// the error splits over the channels.
long long BestOneEntryError(const Block& rgba) {
  static const int kBits[3] = {5, 6, 5};
  long long best = LLONG_MAX;
  for (const bool four : {true, false}) {
    long long total = 0;
    for (int c = 0; c < 3; ++c) {
      const int maxQ = (1 << kBits[c]) - 1;
      long long channel = LLONG_MAX;
      for (int a = 0; a <= maxQ; ++a) {
        for (int b = 0; b <= maxQ; ++b) {
          const int a8 = (a << (8 - kBits[c])) | (a >> (2 * kBits[c] - 8));
          const int b8 = (b << (8 - kBits[c])) | (b >> (2 * kBits[c] - 8));
          const int p = four ? (2 * a8 + b8) / 3 : (a8 + b8) / 2;
          const int q = four ? (2 * a8 + b8 + 1) / 3 : (a8 + b8 + 1) / 2;
          long long e = 0;
          for (int i = 0; i < 16; ++i) {
            const long long x = rgba[4 * i + c];
            e += 3 * (x - p) * (x - p) + (x - q) * (x - q);
          }
          channel = std::min(channel, e);
        }
      }
      total += channel;
    }
    best = std::min(best, total);
  }
  return best;
}

TEST(Bc1Encoder, NearFlatBlocksAreNoWorseThanTheBestOneEntryEncoding) {
  // Colours a level or two around a mean: every texel at the one interpolated entry
  // that suits them best is a candidate of the encoder's for such blocks (error below
  // 100, spread about the mean below 80% of it), taken where 3 x the truncating plus
  // the rounding decoder's error says it is better. So wherever the result lies in
  // that range, it may not lose to the best such encoding by that measure.
  std::mt19937 rng(72);
  auto u = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  int checked = 0, threeColour = 0;
  for (int n = 0; n < 600; ++n) {
    const std::array<int, 3> mean = {8 + u(240), 8 + u(240), 8 + u(240)};
    static constexpr int kRow[4] = {-1, 0, 0, 1};
    const Block block = Opaque([&](int i) {
      std::array<int, 3> c = mean;
      for (int k = 0; k < 3; ++k)
        c[k] += (n % 2 ? kRow[i % 4] : kRow[(i + k) % 4]) * (1 + n % 3 / 2);
      if (n % 5 == 0) c[u(3)] += u(3) - 1;
      return c;
    });
    long long sums[3] = {};
    for (int i = 0; i < 16; ++i) {
      for (int k = 0; k < 3; ++k) sums[k] += block[4 * i + k];
    }
    long long spread = 0;
    for (int i = 0; i < 16; ++i) {
      for (int k = 0; k < 3; ++k) {
        const long long d = 16 * block[4 * i + k] - sums[k];
        spread += d * d;
      }
    }
    uint8_t out[8];
    EncodeBc1Block(block.data(), kAllTexels, out);
    const long long err = Bc1BlockErrorForTest(out, block.data(), kAllTexels);
    threeColour += !DecodeBc1ForTest(out).fourColor;
    // spread is 256 times the squared distance to the mean.
    if (err >= 100 || spread * 100 >= err * 256 * 80) continue;
    ++checked;
    EXPECT_LE(3 * err + RoundedErrorForTest(out, block), BestOneEntryError(block)) << "block " << n;
  }
  EXPECT_GT(checked, 50);
  EXPECT_GT(threeColour, 0);
}

TEST(Bc1Encoder, BatchEqualsSingleBlockCalls) {
  std::vector<Block> blocks = MixedBlocks(600, 9);
  std::vector<uint8_t> rgba(blocks.size() * 64);
  std::vector<uint32_t> masks(blocks.size());
  std::mt19937 rng(2);
  for (size_t n = 0; n < blocks.size(); ++n) {
    std::memcpy(&rgba[64 * n], blocks[n].data(), 64);
    masks[n] = n % 3 ? kAllTexels : rng() & 0xFFFF;
  }
  const int count = static_cast<int>(blocks.size());
  std::vector<uint8_t> batch(8 * blocks.size()), batchAll(8 * blocks.size());
  EncodeBc1Blocks(rgba.data(), masks.data(), count, batch.data());
  EncodeBc1Blocks(rgba.data(), nullptr, count, batchAll.data());
  for (int n = 0; n < count; ++n) {
    uint8_t one[8], oneAll[8];
    EncodeBc1Block(&rgba[64 * n], masks[n], one);
    EncodeBc1Block(&rgba[64 * n], kAllTexels, oneAll);
    ASSERT_EQ(0, std::memcmp(one, &batch[8 * n], 8)) << "block " << n;
    ASSERT_EQ(0, std::memcmp(oneAll, &batchAll[8 * n], 8)) << "block " << n;
  }
}

}  // namespace
