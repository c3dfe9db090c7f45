#include "dxt/mip_axis.h"

#include <algorithm>
#include <numeric>

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// lo + (lo + 1) + ... + (hi - 1) modulo 2^64, hi >= lo.
uint64_t SumOfIndices(int64_t lo, int64_t hi) {
  const uint64_t count = static_cast<uint64_t>(hi - lo);
  const uint64_t ends = static_cast<uint64_t>(lo + hi - 1);
  return count % 2 == 0 ? (count / 2) * ends : count * (ends / 2);
}

// The sum of WindowWeight over lo <= k < hi, in closed form: the weights are
// linear on each side of mid. Exact modulo 2^64, so exact wherever the sum fits.
int64_t WindowWeightSum(const AxisWindow& w, int64_t slope) {
  const uint64_t s = static_cast<uint64_t>(slope);
  const uint64_t left = static_cast<uint64_t>(w.mid - w.lo) * static_cast<uint64_t>(w.cLeft) +
                        s * SumOfIndices(w.lo, w.mid);
  const uint64_t right = static_cast<uint64_t>(w.hi - w.mid) * static_cast<uint64_t>(w.cRight) -
                         s * SumOfIndices(w.mid, w.hi);
  return static_cast<int64_t>(left + right);
}

}  // namespace

AxisFilter BuildAxisFilter(int32_t n0, int32_t n) {
  AxisFilter filter;
  filter.windows.resize(n);
  const int64_t N0 = n0, N = n, g = std::gcd(n0, n);
  filter.slope = 2 * N / g;
  filter.largestWeightSum = 0;
  filter.widestWindow = 0;
  for (int64_t j = 0; j < N; ++j) {
    // k takes part when n*(2k+1) lies strictly between n0*(2j-1) and n0*(2j+3);
    // it is left of the centre when n*(2k+1) <= n0*(2j+1).
    const int64_t lo = std::max<int64_t>(0, FloorDiv(N0 * (2 * j - 1) - N, 2 * N) + 1);
    const int64_t hi = std::min<int64_t>(N0, -FloorDiv(-(N0 * (2 * j + 3) - N), 2 * N));
    const int64_t mid = std::clamp<int64_t>(FloorDiv(N0 * (2 * j + 1) - N, 2 * N) + 1, lo, hi);
    AxisWindow& w = filter.windows[j];
    w.lo = static_cast<int32_t>(lo);
    w.mid = static_cast<int32_t>(mid);
    w.hi = static_cast<int32_t>(hi);
    w.cLeft = (N0 * (1 - 2 * j) + N) / g;
    w.cRight = (N0 * (2 * j + 3) - N) / g;
    w.weightSum = WindowWeightSum(w, filter.slope);
    filter.largestWeightSum = std::max(filter.largestWeightSum, w.weightSum);
    filter.widestWindow = std::max(filter.widestWindow, static_cast<int32_t>(hi - lo));
  }
  return filter;
}
