#include "dxt/mip_axis.h"

#include <algorithm>
#include <numeric>

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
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
    w.weightSum = 0;
    for (int64_t k = lo; k < hi; ++k) {
      w.weightSum += WindowWeight(w, filter.slope, static_cast<int32_t>(k));
    }
    filter.largestWeightSum = std::max(filter.largestWeightSum, w.weightSum);
    filter.widestWindow = std::max(filter.widestWindow, static_cast<int32_t>(hi - lo));
  }
  return filter;
}
