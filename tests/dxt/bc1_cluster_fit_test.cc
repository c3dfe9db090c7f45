// The ordering search: every kernel gives the scalar one's choice, the choice is the
// cut of least least-squares error, and its starts never leave the encoder worse.
#include "dxt/bc1_cluster_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dxt/bc1_cluster_kernels.h"
#include "dxt/bc1_encoder.h"
#include "tests/dxt/bc1_test_decoder.h"

namespace {

struct Colours {
  int n;
  int x[16][3];
};

// Blocks of the kinds the search meets: noise, two or three colours (many cuts
// score alike), gradients with noise, extremes.
Colours MakeColours(std::mt19937& rng, int kind) {
  Colours c;
  c.n = 2 + static_cast<int>(rng() % 15);
  if (kind % 5 != 0) c.n = 16;
  int base[3][3];
  for (auto& b : base) {
    for (int& v : b) v = static_cast<int>(rng() % 256);
  }
  for (int i = 0; i < c.n; ++i) {
    for (int k = 0; k < 3; ++k) {
      int v = 0;
      switch (kind % 4) {
        case 0:
          v = static_cast<int>(rng() % 256);
          break;
        case 1:
          v = base[rng() % (2 + kind % 2)][k];
          break;
        case 2:
          v = base[0][k] + (base[1][k] - base[0][k]) * i / 15 + static_cast<int>(rng() % 9) - 4;
          break;
        default:
          v = (rng() & 1) * 255;
          break;
      }
      c.x[i][k] = std::clamp(v, 0, 255);
    }
  }
  return c;
}

// The kernels' input for the colours in their given order.
Bc1ClusterSums SumsOf(const Colours& c) {
  Bc1ClusterSums s{};
  s.count = c.n;
  for (int k = 0; k < 3; ++k) {
    int total = 0;
    for (int i = 0; i < c.n; ++i) total += c.x[i][k];
    int pre = 0;
    for (int i = 0; i <= c.n; ++i) {
      s.prefix[k][i] = static_cast<float>(c.n * pre - i * total);
      if (i < c.n) pre += c.x[i][k];
    }
  }
  return s;
}

// Least-squares error of giving texel i weight w[i] of steps (colour 0 at w = steps).
double CutError(const Colours& c, const int* w, int steps) {
  double aa = 0, ab = 0, bb = 0;
  for (int i = 0; i < c.n; ++i) {
    const double a = static_cast<double>(w[i]) / steps, b = 1.0 - a;
    aa += a * a, ab += a * b, bb += b * b;
  }
  const double det = aa * bb - ab * ab;
  if (det < 1e-9) return 1e30;
  double err = 0;
  for (int k = 0; k < 3; ++k) {
    double ax = 0, bx = 0;
    for (int i = 0; i < c.n; ++i) {
      const double a = static_cast<double>(w[i]) / steps;
      ax += a * c.x[i][k], bx += (1.0 - a) * c.x[i][k];
    }
    const double e0 = (ax * bb - bx * ab) / det, e1 = (bx * aa - ax * ab) / det;
    for (int i = 0; i < c.n; ++i) {
      const double a = static_cast<double>(w[i]) / steps;
      const double d = c.x[i][k] - (a * e0 + (1.0 - a) * e1);
      err += d * d;
    }
  }
  return err;
}

// Pair p as its boundaries (bc1_cluster_kernels.h).
std::array<int, 2> Pair(int n, int p) {
  for (int j = 0; j <= n; ++j) {
    for (int k = j; k <= n; ++k, --p) {
      if (p == 0) return {j, k};
    }
  }
  return {-1, -1};
}

void Weights(int n, const int* cuts, int runs, int* w) {
  for (int i = 0; i < n; ++i) {
    int r = 0;
    while (r < runs - 1 && i >= cuts[r]) ++r;
    w[i] = runs - 1 - r;
  }
}

TEST(Bc1ClusterKernels, EveryImplementationMatchesTheScalarOne) {
  const Bc1ClusterKernels& ref = Bc1ClusterKernelsFor(Bc1Kernel::kScalar);
  std::mt19937 rng(5);
  int tested = 0;
  for (int n = 0; n < 4000; ++n) {
    const Bc1ClusterSums s = SumsOf(MakeColours(rng, n));
    Bc1ClusterBest want[2];
    ref.search(s, &want[0], &want[1]);
    for (Bc1Kernel kind : {Bc1Kernel::kSse2, Bc1Kernel::kAvx2, Bc1Kernel::kAvx512}) {
      if (!Bc1KernelAvailable(kind)) continue;
      Bc1ClusterBest got[2];
      Bc1ClusterKernelsFor(kind).search(s, &got[0], &got[1]);
      for (int m = 0; m < 2; ++m) {
        ASSERT_EQ(0, std::memcmp(&got[m].value, &want[m].value, sizeof(float)))
            << "kernel " << static_cast<int>(kind) << " block " << n << " mode " << m;
        ASSERT_EQ(got[m].i, want[m].i) << "kernel " << static_cast<int>(kind) << " block " << n;
        ASSERT_EQ(got[m].p, want[m].p) << "kernel " << static_cast<int>(kind) << " block " << n;
      }
      ++tested;
    }
  }
  if (tested == 0) GTEST_SKIP() << "no SIMD kernels on this processor";
}

TEST(Bc1ClusterKernels, SearchFindsTheCutOfLeastError) {
  // Every cut scored directly in double precision: the chosen one's error must be
  // the least, up to the float arithmetic the kernels score in.
  const Bc1ClusterKernels& ref = Bc1ClusterKernelsFor(Bc1Kernel::kScalar);
  std::mt19937 rng(8);
  for (int n = 0; n < 300; ++n) {
    const Colours c = MakeColours(rng, n);
    Bc1ClusterBest best[2];
    ref.search(SumsOf(c), &best[0], &best[1]);
    int w[16];
    double least[2] = {1e30, 1e30};
    for (int i = 0; i <= c.n; ++i) {
      for (int j = i; j <= c.n; ++j) {
        const int three[2] = {i, j};
        Weights(c.n, three, 3, w);
        least[1] = std::min(least[1], CutError(c, w, 2));
        for (int k = j; k <= c.n; ++k) {
          const int four[3] = {i, j, k};
          Weights(c.n, four, 4, w);
          least[0] = std::min(least[0], CutError(c, w, 3));
        }
      }
    }
    ASSERT_GE(best[0].p, 0) << "block " << n;
    ASSERT_GE(best[1].p, 0) << "block " << n;
    const std::array<int, 2> jk = Pair(c.n, best[0].p);
    const int four[3] = {best[0].i, jk[0], jk[1]};
    Weights(c.n, four, 4, w);
    const double tolerance = 1e-3 * (1.0 + least[0]) + 0.05;
    EXPECT_LE(CutError(c, w, 3), least[0] + tolerance) << "block " << n;
    const std::array<int, 2> ij = Pair(c.n, best[1].p);
    const int three[2] = {ij[0], ij[1]};
    Weights(c.n, three, 3, w);
    EXPECT_LE(CutError(c, w, 2), least[1] + tolerance) << "block " << n;
  }
}

}  // namespace

namespace {

// Blocks of photographs (1024 x 1024 crops after a JPEG round trip) with the error
// the encoder leaves without the ordering search's starts: the first 24 are blocks
// the starts were seen to improve (all but one of them still are), the last 8
// blocks of large error they do not.
struct PhotoBlock {
  const char* rgb;  // 16 texels, R G B in hex, row order
  long long before;
};

constexpr PhotoBlock kPhotoBlocks[] = {
    {"4f616d374a58a4b7c6adc2d560727e162836344756b2c4d8a8bac65466744659684b5d71d3e5f1aabdcb5b6e7d4e6"
     "376",
     11591},
    {"b2d5e9b9ddf3bfddf0b2d3ed43535e5164736f818c657b8d26303735444f434c4f19222937424c667d8b6b7e8a4a6"
     "273",
     11280},
    {"3a485628354117232e111c2691aabf7a91a463798a5268789abad4aac7e19ab5ce86a0b98ba8c189a3bf7f97b56d8"
     "6a3",
     10514},
    {"a0c9dea6c8dbb3c9d7b4c8d9708fa67994a696a6b28999ab394859425059838a8e515a640f13193a3e3b72726a333"
     "435",
     10751},
    {"728799576d7c40566333475591aec188a4b57792a15e76849bbbd196b6cb95b4c792adbeafd0e6a3c3da98b8cd97b"
     "5c8",
     6182},
    {"6d818a576a715a6b734a5b6364797e64777d7a8d936e7f8669818383989ba2b7bcabbec48da7a8a2bcbdadc5c9c9d"
     "de4",
     6293},
    {"90b0c8abcfe2c1e9f7cef6ff66819989a9c1a7cbe1c0e5f8415a6d6682998babc3a9cbe23952614b65796e89a18ea"
     "bc4",
     6271},
    {"84a7c57da0be7da0be83a6c47194b26f92ae6f92ae7194b07395b17193ae698ba660829d6f91aa8badc6abcde6bde"
     "0f6",
     3124},
    {"7798ab7495a87596a97b9caf5677884a6b7a3e5f7038596a5d7d8c52727f416170335362b2d2e1bbdbeabedbebb6d"
     "6e5",
     5656},
    {"97b5cd95b3cb97b5cd9cbad2bcdaf2b5d3ebb2d0e8b2d0e8c1e0f5bcdbf0b7d5edb6d4ec7d9cb1809fb483a1b985a"
     "3bb",
     1143},
    {"3f5b6f496477587485607b8c5777896381926f8c9c7793a46d8fa37596a97897a97693a57a9db47799af7293a7749"
     "4a7",
     1349},
    {"abcfe28eacc36b80964551647f9cb1586d80303c4b141923445664232e380e121804040710191c060b0c010202010"
     "002",
     10048},
    {"4d626f5e7788738fa37997ae5a717e6983947793a780a0b6677e8b758e9f839fb48ba9c1748c9c809cab8eabbf97b"
     "5cd",
     2304},
    {"7194aa7b9eb47e9eb77f9fb881a4ba789bb16e8ea77797b09ec1d5a9cce0b3d6ecaed1e7add0e4accfe3b1d4eaa4c"
     "7dd",
     1541},
    {"57a51466ba1e5db40f57b0065aa81670c42860b91359b50a55a51267bd1e5ab60d56b20556a8165db2165db81256b"
     "207",
     1155},
    {"7799b28caec791b3cc9abcd581a3be9cbed997b9d29bbdd693b5d0a1c3de85a7c07698b18eb0cb87a9c47799b2698"
     "ba4",
     1009},
    {"6ec60f6ec6105eb80b4aa2087bd01270c71069c10e51ac0980d51582d61679cf135db90b81d4158adb197cd01466b"
     "f0e",
     897},
    {"aecee7abcae6a7c6e2a3c5e1badcf7afd1ec9fc1dd93b5d180a3bf7b9eba7697b67394b36b8eac6b8eac6a8dab688"
     "ba9",
     2258},
    {"a0bdd09ab7cb91adc389a3bcadccdeaac8dca6c5da9fbcd4bddceebbdaeeb8d8edb0d0e7c9e9f8c8e8f9c5e5f8c2e"
     "2f7",
     1505},
    {"5f80934c6d80294a5d4061747596a961829542637647687b83a4b5698a9b56798c4b6e819dbecd7e9fb06e91a4567"
     "98c",
     4969},
    {"a1bccda2bed0a4bfd3a5c0d594b0be93afbf92aec294afc5718b946f8995718a9a758da044515848555d48555f4e5"
     "a67",
     2287},
    {"a6c2d8a2bed69cb8d08ca8c07d99b17b97af7d99b17995ad7290aa718fa97290aa7492aa7997b37896b07795af779"
     "5af",
     859},
    {"7892aa6a809862758b5a677b71899d6c829467788a5e6b7c718a976d84906b7f8b647481769098738e946f868e697"
     "c85",
     842},
    {"59646b5d6971616f79626f7b4c4f53555b615d6a73697c87403e3d494a4d545f66667b853c3a343b3a39464d525d6"
     "c76",
     1404},
    {"a6bcc997aab9617286495a6ea0b7c795aabd697e935a6c8296b1c48da6bc6f859c667a928faabf829cb36b8199627"
     "88f",
     2700},
    {"4e87045b950d69a51274b115417d034986055c991070af1a387500448205518f0a5998093f7c073774003a79004d8"
     "d01",
     900},
    {"748794627680586e775569756478855769755466725567755767714c5a6346525c4a5662424d533b4448353c41393"
     "e47",
     1297},
    {"488617589e2161b02361b61b3d780e4b8f1861aa255eae1b306a0443811251951a63ad24336b083a740d43820f5fa"
     "123",
     1146},
    {"9cbfd28bb0c3779ab06789a280a3b76e91a565889e62859b6a8a9f62829763839a66869d69899e69899e6282975b7"
     "b90",
     1130},
    {"c0d3dad4e8f1d3eaf2d2edf694a6b2b5c9d4bdd3e0bbd5e29caebcc0d3e2cfe4f5cee8f98fa0b0a5b8c9afc4d7bcd"
     "5e9",
     1286},
    {"b9d9f2b9d9f2b9d9f2b9d8edb9d9f2c0e0f7bbd9f1aecae0bedef5bcdbf0a2bed4829eb3b4d3e89ab9ce7793a95c7"
     "88d",
     1485},
    {"b8e0eaafd7e3a8cddd94b9c9b0d8e4add5e1a8cddd95bacab2dae6aad2de98bdcd7da2b2a9d1dd97bfcb7da2b2638"
     "996",
     1000},
};

std::array<uint8_t, 64> Texels(const char* hex) {
  std::array<uint8_t, 64> b{};
  for (int i = 0; i < 48; ++i) {
    const int v = std::stoi(std::string(hex + 2 * i, 2), nullptr, 16);
    b[4 * (i / 3) + i % 3] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 16; ++i) b[4 * i + 3] = 255;
  return b;
}

TEST(Bc1ClusterFit, StartsNeverLeaveHardBlocksWorse) {
  // The starts only replace a result they beat: no block may come out worse, and
  // the blocks they were seen to improve whose error reaches the search's threshold
  // (10 of them from an error of 3200, kClusterMinError in dxt/bc1_fit.cc) must improve.
  int better = 0;
  for (size_t n = 0; n < std::size(kPhotoBlocks); ++n) {
    const std::array<uint8_t, 64> b = Texels(kPhotoBlocks[n].rgb);
    uint8_t out[8];
    EncodeBc1Block(b.data(), kAllTexels, out);
    const long long err = Bc1BlockErrorForTest(out, b.data(), kAllTexels);
    EXPECT_LE(err, kPhotoBlocks[n].before) << "block " << n;
    better += err < kPhotoBlocks[n].before;
  }
  EXPECT_GE(better, 10);
}

TEST(Bc1ClusterFit, PartialBlocksKeepTheFormatRules) {
  // The same blocks cut to a level's edge: texels outside it at index 3, and
  // three-colour blocks with indices 0..2 inside it.
  static constexpr uint32_t kMasks[] = {0x0777, 0x00FF, 0x3333, 0x7FFF, 0x0033};
  for (size_t n = 0; n < std::size(kPhotoBlocks); ++n) {
    const std::array<uint8_t, 64> b = Texels(kPhotoBlocks[n].rgb);
    for (uint32_t mask : kMasks) {
      uint8_t out[8];
      EncodeBc1Block(b.data(), mask, out);
      const DecodedBc1 d = DecodeBc1ForTest(out);
      for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) {
          EXPECT_EQ(d.index[i], 3) << "block " << n << " mask " << mask << " texel " << i;
        } else if (!d.fourColor) {
          EXPECT_LT(d.index[i], 3) << "block " << n << " mask " << mask << " texel " << i;
        }
      }
    }
  }
}

}  // namespace
