#include "dxt/mip_axis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

struct AxisCase {
  int32_t n0;
  int32_t n;
};

class AxisWeightSums : public ::testing::TestWithParam<AxisCase> {};

// Each window's weight sum is the sum of its weights, one by one: at the picture's
// edges (clipped windows), for exact halvings, non-integer factors and a window
// spanning a whole long axis.
TEST_P(AxisWeightSums, EqualTheSumOfTheWindowsWeights) {
  const AxisCase c = GetParam();
  const AxisFilter filter = BuildAxisFilter(c.n0, c.n);
  ASSERT_EQ(filter.windows.size(), static_cast<size_t>(c.n));
  int64_t largest = 0;
  for (int32_t j = 0; j < c.n; ++j) {
    const AxisWindow& w = filter.windows[j];
    int64_t sum = 0;
    for (int32_t k = w.lo; k < w.hi; ++k) {
      const int64_t weight = WindowWeight(w, filter.slope, k);
      ASSERT_GT(weight, 0) << "window " << j << " sample " << k;
      sum += weight;
    }
    EXPECT_EQ(w.weightSum, sum) << "window " << j << " of " << c.n0 << " -> " << c.n;
    largest = std::max(largest, sum);
  }
  EXPECT_EQ(filter.largestWeightSum, largest);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AxisWeightSums,
                         ::testing::Values(AxisCase{1, 1}, AxisCase{2, 1}, AxisCase{3, 2},
                                           AxisCase{7, 4}, AxisCase{256, 128}, AxisCase{256, 1},
                                           AxisCase{257, 129}, AxisCase{1000, 3},
                                           AxisCase{1000, 999}, AxisCase{4096, 17},
                                           AxisCase{3000001, 2}, AxisCase{2000000, 1}));

}  // namespace
