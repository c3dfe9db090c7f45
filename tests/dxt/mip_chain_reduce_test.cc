#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dxt/mip_chain.h"
#include "dxt/mip_kernels.h"
#include "dxt/mip_reference.h"
#include "tests/dxt/mip_test_images.h"

namespace {

struct ChainRows {
  std::vector<MipLevelSize> sizes;
  std::vector<std::vector<uint8_t>> levels;  // index = level
  std::vector<std::vector<int>> timesGiven;  // per level and row
};

void Collect(void* context, int level, int32_t firstRow, int32_t rowCount,
             const uint8_t* const rows[4]) {
  ChainRows& chain = *static_cast<ChainRows*>(context);
  const int64_t rowBytes = static_cast<int64_t>(chain.sizes[level].width) * 3;
  for (int32_t i = 0; i < rowCount; ++i) {
    std::copy(rows[i], rows[i] + rowBytes, chain.levels[level].begin() + (firstRow + i) * rowBytes);
    chain.timesGiven[level][firstRow + i]++;
  }
}

ChainRows EmptyChain(int32_t width, int32_t height) {
  ChainRows chain;
  chain.sizes = MipLevelSizes(width, height);
  chain.levels.resize(chain.sizes.size());
  chain.timesGiven.resize(chain.sizes.size());
  for (size_t i = 1; i < chain.sizes.size(); ++i) {
    chain.levels[i].assign(static_cast<size_t>(chain.sizes[i].width) * chain.sizes[i].height * 3,
                           0);
    chain.timesGiven[i].assign(chain.sizes[i].height, 0);
  }
  return chain;
}

// How a test runs the chain.
struct Way {
  int threads = 1;
  int32_t bandRows = 0;
  int lastLevel = 0;       // 0: the whole chain
  int fixedPointBits = 0;  // as MipChainOptions
  bool pyramid = true;
  const mipchain::MipKernels* kernels = nullptr;  // null: the fastest
};

MipSource SourceOf(const TestImage& image) {
  return MipSource{image.bytes.data(), image.pitch, image.planes, image.width, image.height};
}

ChainRows Reduce(const TestImage& image, const Way& way = {}) {
  ChainRows chain = EmptyChain(image.width, image.height);
  const int lastLevel =
      way.lastLevel > 0 ? way.lastLevel : static_cast<int>(chain.sizes.size()) - 1;
  MipChainOptions options;
  options.threads = way.threads;
  options.bandRows = way.bandRows;
  options.fixedPointBits = way.fixedPointBits;
  options.pyramid = way.pyramid;
  options.kernels = way.kernels;
  ReduceMipLevels(SourceOf(image), lastLevel, MipRowSink{Collect, &chain}, options);
  return chain;
}

std::vector<uint8_t> Reference(const TestImage& image, MipLevelSize size) {
  return ReferenceMipLevel(SourceOf(image), size.width, size.height);
}

TEST(MipLevelSizes, HalveRoundingUpUntilOneByOne) {
  struct Case {
    int32_t width, height;
    std::vector<int32_t> widths;
    std::vector<int32_t> heights;
  };
  const Case cases[] = {
      {256, 64, {256, 128, 64, 32, 16, 8, 4, 2, 1}, {64, 32, 16, 8, 4, 2, 1, 1, 1}},
      {300, 300, {300, 150, 75, 38, 19, 10, 5, 3, 2, 1}, {300, 150, 75, 38, 19, 10, 5, 3, 2, 1}},
      {1365, 1, {1365, 683, 342, 171, 86, 43, 22, 11, 6, 3, 2, 1}, std::vector<int32_t>(12, 1)},
      {1, 1, {1}, {1}},
      {1, 2, {1, 1}, {2, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<MipLevelSize> sizes = MipLevelSizes(c.width, c.height);
    ASSERT_EQ(sizes.size(), c.widths.size()) << c.width << "x" << c.height;
    EXPECT_EQ(MipLevelCount(c.width, c.height), static_cast<int>(c.widths.size()));
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i].width, c.widths[i]) << c.width << "x" << c.height << " level " << i;
      EXPECT_EQ(sizes[i].height, c.heights[i]) << c.width << "x" << c.height << " level " << i;
    }
  }
  EXPECT_EQ(MipLevelCount(65535, 1), 17);
  EXPECT_EQ(MipLevelCount(32768, 32768), 16);
}

// Level 1 of an even side, along that axis: (s(2j-1) + 3s(2j) + 3s(2j+1) + s(2j+2)) / 8
// inside, (3s(0) + 3s(1) + s(2)) / 7 at the start, mirrored at the end, rounded half up.
std::vector<int> ExpectedHalving(const std::vector<int>& s) {
  const int n = static_cast<int>(s.size());
  std::vector<int> out(n / 2);
  for (int j = 0; j < n / 2; ++j) {
    int sum, weights;
    if (j == 0) {
      sum = 3 * s[0] + 3 * s[1] + s[2];
      weights = 7;
    } else if (j == n / 2 - 1) {
      sum = s[n - 3] + 3 * s[n - 2] + 3 * s[n - 1];
      weights = 7;
    } else {
      sum = s[2 * j - 1] + 3 * s[2 * j] + 3 * s[2 * j + 1] + s[2 * j + 2];
      weights = 8;
    }
    out[j] = (2 * sum + weights) / (2 * weights);
  }
  return out;
}

class LevelOneHalving : public ::testing::TestWithParam<int32_t> {};

TEST_P(LevelOneHalving, RowsAndColumnsFollowTheOneThreeThreeOneWeights) {
  const int32_t n = GetParam();
  std::mt19937 random(n);
  std::vector<int> s(n);
  for (int& v : s) v = static_cast<int>(random() % 256);
  // Many of the sums land exactly on a half; those must round up.

  // Every row holds s (channel c holds s shifted by c), so columns are constant.
  TestImage rows{n, 6, n * 3, 3, std::vector<uint8_t>(static_cast<size_t>(n) * 18)};
  TestImage columns{6, n, 18, 3, std::vector<uint8_t>(static_cast<size_t>(n) * 18)};
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t b = 0; b < 6; ++b) {
      for (int c = 0; c < 3; ++c) {
        rows.Pixel(a, b)[c] = static_cast<uint8_t>(s[(a + c) % n]);
        columns.Pixel(b, a)[c] = static_cast<uint8_t>(s[(a + c) % n]);
      }
    }
  }
  std::vector<std::vector<int>> shifted(3, std::vector<int>(n));
  for (int c = 0; c < 3; ++c) {
    for (int32_t a = 0; a < n; ++a) shifted[c][a] = s[(a + c) % n];
  }
  const ChainRows byRows = Reduce(rows);
  const ChainRows byColumns = Reduce(columns);
  for (int c = 0; c < 3; ++c) {
    const std::vector<int> want = ExpectedHalving(shifted[c]);
    for (int32_t j = 0; j < n / 2; ++j) {
      for (int32_t other = 0; other < 3; ++other) {
        EXPECT_EQ(byRows.levels[1][(other * (n / 2) + j) * 3 + c], want[j])
            << "row filter, n " << n << " j " << j << " channel " << c;
        EXPECT_EQ(byColumns.levels[1][(j * 3 + other) * 3 + c], want[j])
            << "column filter, n " << n << " j " << j << " channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EvenSides, LevelOneHalving, ::testing::Values(6, 64, 300, 1000));

struct SizeCase {
  int32_t width;
  int32_t height;
  int32_t planes;
  int32_t padding;
};

class AgainstDoubleReference : public ::testing::TestWithParam<SizeCase> {};

// Every level within 1 of the plain double evaluation, whatever the factors.
TEST_P(AgainstDoubleReference, EveryLevelWithinOne) {
  const SizeCase c = GetParam();
  const TestImage image =
      MakeTestImage(c.width, c.height, 7u * c.width + c.height, c.planes, c.padding);
  // Exact sums, and the fixed-point path that very large sources take.
  for (const int fixedPointBits : {0, 22}) {
    const ChainRows chain = Reduce(image, Way{.fixedPointBits = fixedPointBits});
    for (size_t level = 1; level < chain.sizes.size(); ++level) {
      const MipLevelSize size = chain.sizes[level];
      const std::vector<uint8_t> reference = ReferenceLevel(image, size.width, size.height);
      int worst = 0;
      for (size_t i = 0; i < reference.size(); ++i) {
        worst = std::max(worst, std::abs(int{chain.levels[level][i]} - int{reference[i]}));
      }
      EXPECT_LE(worst, 1) << c.width << "x" << c.height << " level " << level << " fixed point "
                          << fixedPointBits;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OddAndUnevenSizes, AgainstDoubleReference,
                         ::testing::Values(SizeCase{45, 17, 3, 0}, SizeCase{91, 91, 3, 0},
                                           SizeCase{91, 91, 4, 0}, SizeCase{64, 48, 3, 5},
                                           SizeCase{1, 37, 3, 0}, SizeCase{53, 1, 3, 0},
                                           SizeCase{3, 2, 3, 0}, SizeCase{127, 5, 3, 2}));

// Exactly rounded, halves included: here the double evaluation itself misses
// some halves that the integer sums get right.
TEST(ReferenceMipLevel, EveryLevelExactlyRounded) {
  const SizeCase sizes[] = {{64, 64, 3, 0}, {45, 17, 3, 0}, {96, 40, 4, 3}, {13, 7, 3, 0}};
  for (const SizeCase& c : sizes) {
    const TestImage image = MakeTestImage(c.width, c.height, 1, c.planes, c.padding);
    const ChainRows chain = Reduce(image, Way{.threads = 2});
    for (size_t level = 1; level < chain.sizes.size(); ++level) {
      EXPECT_EQ(chain.levels[level], Reference(image, chain.sizes[level]))
          << c.width << "x" << c.height << " level " << level;
    }
  }
}

// Factors like 1365 / 683 are the same as 91 / 46 in kind; a wide and flat source
// puts many source samples in each window of the deep levels.
TEST(AgainstDoubleReferenceFactors, LargeNonIntegerFactors) {
  const TestImage image = MakeTestImage(1365, 3, 11);
  const ChainRows chain = Reduce(image);
  for (size_t level = 1; level < chain.sizes.size(); ++level) {
    const std::vector<uint8_t> reference =
        ReferenceLevel(image, chain.sizes[level].width, chain.sizes[level].height);
    for (size_t i = 0; i < reference.size(); ++i) {
      ASSERT_LE(std::abs(int{chain.levels[level][i]} - int{reference[i]}), 1)
          << "level " << level << " byte " << i;
    }
  }
}

// However the rows are cut into bands and the columns into strips: sizes with
// exact factors 2, 4 and 8 (whose rows come straight from the band, or through
// accumulators across band ends) and sizes without.
TEST(ReduceMipLevels, ExactWhateverTheThreadsAndBands) {
  const SizeCase sizes[] = {{203, 150, 3, 7}, {128, 96, 4, 0}, {48, 40, 3, 1}};
  struct Cut {
    int threads;
    int32_t bandRows;
  };
  for (const SizeCase& c : sizes) {
    const TestImage image = MakeTestImage(c.width, c.height, 3, c.planes, c.padding);
    const ChainRows first = Reduce(image, Way{.bandRows = 1});
    for (size_t level = 1; level < first.sizes.size(); ++level) {
      ASSERT_EQ(first.levels[level], Reference(image, first.sizes[level]))
          << c.width << "x" << c.height << " level " << level;
    }
    for (const Cut cut : {Cut{1, 3}, Cut{4, 5}, Cut{7, 16}, Cut{3, 0}}) {
      const ChainRows other = Reduce(image, Way{.threads = cut.threads, .bandRows = cut.bandRows});
      for (size_t level = 1; level < first.levels.size(); ++level) {
        EXPECT_EQ(other.levels[level], first.levels[level])
            << c.width << "x" << c.height << " threads " << cut.threads << " band rows "
            << cut.bandRows << " level " << level;
        for (int times : other.timesGiven[level]) ASSERT_EQ(times, 1);
      }
    }
  }
}

// Sides divisible by 2^i take the pyramid for levels 1..i and the row and
// column filters after; without the pyramid every level takes the filters:
// direct taps for small factors, prefix sums for large ones, 32- and 64-bit
// lanes. Either way every level is the reference's: at the picture's edges, with
// 3 and 4 bytes per pixel and padding, for the 16-, 32- and 64-bit stages of the
// pyramid, factors past 8192, at the largest sums (white), with strips down to
// single columns of the pyramid's deep stages, and however the rows are cut into
// bands and the columns into strips.
struct WayCase {
  int32_t width, height, planes, padding;
  bool white;
};

class EveryWay : public ::testing::TestWithParam<WayCase> {};

TEST_P(EveryWay, GivesTheReferenceBytes) {
  const WayCase c = GetParam();
  TestImage image = MakeTestImage(c.width, c.height, 7u * c.width + c.height, c.planes, c.padding);
  if (c.white) std::fill(image.bytes.begin(), image.bytes.end(), uint8_t{255});
  const std::vector<MipLevelSize> sizes = MipLevelSizes(c.width, c.height);
  std::vector<std::vector<uint8_t>> reference(sizes.size());
  for (size_t level = 1; level < sizes.size(); ++level)
    reference[level] = Reference(image, sizes[level]);
  struct Cut {
    int threads;
    int32_t bandRows;
  };
  for (const bool pyramid : {true, false}) {
    for (const Cut cut : {Cut{1, 0}, Cut{2, 1}, Cut{5, 3}, Cut{5, 7}, Cut{16, 0}}) {
      const ChainRows chain =
          Reduce(image, Way{.threads = cut.threads, .bandRows = cut.bandRows, .pyramid = pyramid});
      for (size_t level = 1; level < sizes.size(); ++level) {
        EXPECT_TRUE(chain.levels[level] == reference[level])
            << "pyramid " << pyramid << " threads " << cut.threads << " band rows " << cut.bandRows
            << " level " << level;
        for (int times : chain.timesGiven[level]) ASSERT_EQ(times, 1);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EveryWay,
    ::testing::Values(
        WayCase{2, 2, 3, 0, false}, WayCase{2, 6, 4, 1, false}, WayCase{4, 1, 3, 0, false},
        WayCase{4, 4, 3, 0, true}, WayCase{4, 9, 3, 0, false}, WayCase{8, 8, 4, 0, false},
        WayCase{12, 5, 3, 1, false}, WayCase{1, 16, 3, 0, false}, WayCase{45, 16, 3, 0, false},
        WayCase{64, 64, 3, 0, false}, WayCase{64, 64, 4, 0, true}, WayCase{96, 31, 3, 0, false},
        WayCase{96, 40, 3, 0, false}, WayCase{160, 3, 3, 2, false}, WayCase{256, 2, 4, 3, false},
        WayCase{256, 64, 3, 2, false}, WayCase{300, 300, 4, 0, false},
        WayCase{1024, 1, 3, 0, false}, WayCase{1024, 8, 3, 0, true}, WayCase{8, 512, 3, 0, false},
        WayCase{640, 384, 3, 5, false}, WayCase{512, 512, 4, 0, true}, WayCase{8192, 2, 3, 0, true},
        WayCase{16384, 1, 3, 0, true}, WayCase{16384, 2, 4, 0, false},
        WayCase{16384, 4, 3, 0, false}, WayCase{2, 16384, 4, 0, true}),
    [](const ::testing::TestParamInfo<WayCase>& info) {
      const WayCase& c = info.param;
      return std::to_string(c.width) + "x" + std::to_string(c.height) + "p" +
             std::to_string(c.planes) + "pad" + std::to_string(c.padding) +
             (c.white ? "white" : "");
    });

// Every implementation of the inner loops, through both ways and at the rows'
// ends, with 3 and 4 bytes per pixel, padding and the largest sums.
TEST(ReduceMipLevels, EveryKernelGivesTheReferenceBytes) {
  const WayCase cases[] = {{64, 64, 3, 0, false},  {300, 300, 4, 0, false}, {96, 40, 3, 5, false},
                           {1024, 8, 3, 0, true},  {45, 17, 4, 3, false},   {512, 2, 3, 0, true},
                           {640, 384, 3, 1, false}};
  for (const WayCase& c : cases) {
    TestImage image =
        MakeTestImage(c.width, c.height, 3u * c.width + c.height, c.planes, c.padding);
    if (c.white) std::fill(image.bytes.begin(), image.bytes.end(), uint8_t{255});
    const std::vector<MipLevelSize> sizes = MipLevelSizes(c.width, c.height);
    for (const mipchain::MipKernel k :
         {mipchain::MipKernel::kScalar, mipchain::MipKernel::kSse2, mipchain::MipKernel::kAvx2}) {
      if (!mipchain::MipKernelAvailable(k)) continue;
      for (const bool pyramid : {true, false}) {
        const ChainRows chain = Reduce(
            image, Way{.threads = 3, .pyramid = pyramid, .kernels = &mipchain::MipKernelsFor(k)});
        for (size_t level = 1; level < sizes.size(); ++level) {
          EXPECT_TRUE(chain.levels[level] == Reference(image, sizes[level]))
              << c.width << "x" << c.height << " kernel " << static_cast<int>(k) << " pyramid "
              << pyramid << " level " << level;
        }
      }
    }
  }
}

// Side work runs each task exactly once, whichever way the chain goes: the
// pyramid, the other filters, both, or no level at all.
TEST(ReduceMipLevels, SideWorkRunsEachTaskOnce) {
  struct Case {
    int32_t width, height;
    int lastLevel;  // 0: the whole chain
  };
  const Case cases[] = {{64, 64, 0}, {45, 17, 0}, {256, 1, 0}, {96, 40, 0}, {1, 1, 0}, {8, 8, 1}};
  for (const Case& c : cases) {
    for (const int threads : {1, 4}) {
      const TestImage image = MakeTestImage(c.width, c.height, 2);
      ChainRows chain = EmptyChain(image.width, image.height);
      const int last = c.lastLevel > 0 ? c.lastLevel : static_cast<int>(chain.sizes.size()) - 1;
      std::vector<std::atomic<int>> runs(37);
      MipChainOptions options;
      options.threads = threads;
      options.side = MipSideWork{[](void* context, int64_t index, int) {
                                   (*static_cast<std::vector<std::atomic<int>>*>(context))[index]++;
                                 },
                                 &runs, static_cast<int64_t>(runs.size())};
      ReduceMipLevels(SourceOf(image), last, MipRowSink{Collect, &chain}, options);
      for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].load(), 1)
            << c.width << "x" << c.height << " threads " << threads << " task " << i;
      }
    }
  }
}

TEST(ReduceMipLevels, LastLevelStopsTheChain) {
  const TestImage image = MakeTestImage(40, 24, 5);
  const ChainRows chain = Reduce(image, Way{.threads = 2, .lastLevel = 2});
  const ChainRows full = Reduce(image);
  EXPECT_EQ(chain.levels[1], full.levels[1]);
  EXPECT_EQ(chain.levels[2], full.levels[2]);
  for (size_t level = 3; level < chain.levels.size(); ++level) {
    for (int times : chain.timesGiven[level]) EXPECT_EQ(times, 0) << "level " << level;
  }
}

}  // namespace
